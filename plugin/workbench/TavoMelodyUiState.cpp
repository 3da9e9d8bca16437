#include "workbench/TavoMelodyUiState.h"

#include "melody/common/Utf8.h"

using tavo::melody::utf8;

// The defaults describe a sparse dark R&B 808 bass line in C minor, one bar.
TavoMelodyUiState::TavoMelodyUiState()
    : modelTier ("Lumo"),
      keyRoot ("C"),
      scale (utf8 ("小调")),
      style ("R&B"),
      emotion (utf8 ("暗黑")),
      role (utf8 ("贝斯")),
      instrument ("808"),
      bars ("1"),
      density (utf8 ("稀疏")),
      groove (utf8 ("后拍")),
      complexity (utf8 ("标准")),
      variationAmount (utf8 ("中等")),
      operation (utf8 ("从零生成")),
      allowedPitchClasses { 0, 2, 3, 5, 7, 8, 10 }   // C minor
{
}
