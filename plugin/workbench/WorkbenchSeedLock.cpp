/*
 * Turns the workbench's seed lock value into the seed button's label and tooltip and into status
 * lines, and draws new locked seeds. Any value of 0 or below reads as automatic in the button
 * texts. The parameterless draw delegates to the one that takes a generator.
 */
#include "workbench/WorkbenchSeedLock.h"

#include "melody/common/Utf8.h"

namespace tavo::melody
{
juce::String seedButtonText (int lockedSeed)
{
    return lockedSeed <= 0 ? utf8 ("种子 自动") : utf8 ("种子 ") + juce::String (lockedSeed);
}

juce::String seedButtonTooltip (int lockedSeed)
{
    return lockedSeed <= 0 ? utf8 ("自动种子：由当前设置与素材推导。点击锁定一个新种子以复现结果。")
                           : utf8 ("已锁定生成种子：相同设置与素材将请求可复现的结果。点击恢复自动种子。");
}

juce::String seedLockedStatusText (int lockedSeed)
{
    return utf8 ("已锁定生成种子 ") + juce::String (lockedSeed) + utf8 (" · 相同设置将请求可复现结果");
}

juce::String seedUnlockedStatusText()
{
    return utf8 ("已恢复自动种子 · 由当前设置与素材推导");
}

int drawLockedGenerationSeed (juce::Random& random)
{
    // nextInt (n) yields 0 to n - 1, so adding 1 keeps the seed in 1 to maxLockedGenerationSeed
    // and never gives 0, which means automatic.
    return 1 + random.nextInt (maxLockedGenerationSeed);
}

int drawLockedGenerationSeed()
{
    // Each thread gets its own generator, seeded once on that thread's first call, so no generator
    // is shared between threads.
    thread_local juce::Random random = [] {
        juce::Random seeded;
        seeded.setSeedRandomly();
        return seeded;
    }();
    return drawLockedGenerationSeed (random);
}
} // namespace tavo::melody
