# Warnings for the project's own sources. They are set per file because JUCE compiles its module sources into
# the same targets, and the framework's own code is not ours to keep warning-free. GCC notes that eight-float vectors
# are passed differently with and without AVX; ours never cross a call, their helpers are always inlined.
function(korvi_warn_sources)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra;-Wshadow;-Wno-psabi")
endfunction()
