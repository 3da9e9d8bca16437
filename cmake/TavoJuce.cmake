# JUCE configuration shared by every target that compiles JUCE modules or includes
# their headers. The same defines everywhere keep class layouts identical between
# the library (compiled once) and each binary's own copy of the JUCE modules.
set(TAVO_JUCE_DEFINITIONS
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_INCLUDE_ZLIB_CODE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_MODAL_LOOPS_PERMITTED=0)

# Our own code: warnings on. JUCE's sources are compiled without them.
set(TAVO_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wno-missing-field-initializers)

function(tavo_use_own_warnings target)
    target_compile_options(${target} PRIVATE ${TAVO_WARNING_FLAGS})
endfunction()

function(tavo_apply_sanitizers target)
    if(TAVO_SANITIZE_THREAD)
        target_compile_options(${target} PRIVATE -fsanitize=thread -g)
        target_link_options(${target} PRIVATE -fsanitize=thread)
    endif()
    if(TAVO_SANITIZE_ADDRESS)
        target_compile_options(${target} PRIVATE -fsanitize=address -fno-omit-frame-pointer -g)
        target_link_options(${target} PRIVATE -fsanitize=address)
    endif()
endfunction()

# The non-GUI JUCE modules, compiled once into a static library that every
# library test binary and benchmark links. The library `melody` sees only their
# headers; each binary links exactly one compiled copy of JUCE.
add_library(tavo_juce_nongui STATIC)
target_link_libraries(tavo_juce_nongui
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_audio_basics
        juce::juce_cryptography
        juce::juce_data_structures
    PUBLIC
        juce::juce_recommended_config_flags
        ZLIB::ZLIB
        Threads::Threads)
target_compile_definitions(tavo_juce_nongui PUBLIC ${TAVO_JUCE_DEFINITIONS})
target_compile_definitions(tavo_juce_nongui INTERFACE
    $<TARGET_PROPERTY:tavo_juce_nongui,COMPILE_DEFINITIONS>)
target_include_directories(tavo_juce_nongui INTERFACE
    $<TARGET_PROPERTY:tavo_juce_nongui,INCLUDE_DIRECTORIES>)
tavo_apply_sanitizers(tavo_juce_nongui)

# Headers and defines of the non-GUI modules, without their compiled code.
add_library(tavo_juce_headers INTERFACE)
target_compile_definitions(tavo_juce_headers INTERFACE
    $<TARGET_PROPERTY:tavo_juce_nongui,COMPILE_DEFINITIONS>)
target_include_directories(tavo_juce_headers SYSTEM INTERFACE
    $<TARGET_PROPERTY:tavo_juce_nongui,INCLUDE_DIRECTORIES>)
target_link_libraries(tavo_juce_headers INTERFACE juce::juce_recommended_config_flags)
