# KORVI_SANITIZE=ON builds everything with AddressSanitizer and UndefinedBehaviorSanitizer.
option(KORVI_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(KORVI_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

# KORVI_FUZZ=ON (with clang) builds the fuzz targets: the plug-in's code with libFuzzer's coverage, AddressSanitizer
# and UndefinedBehaviorSanitizer.
option(KORVI_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

if(KORVI_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
