# VELTRAMOR_FUZZ: builds the libFuzzer targets of tests/fuzz. They need clang
# with its fuzzer runtime; with any other compiler, or without the runtime, the
# option is switched off with a note and the rest of the tree builds as usual.
# When it holds, every library is built with coverage instrumentation,
# AddressSanitizer and UBSan, so that the fuzzer sees the code it drives.
# VELTRAMOR_FUZZ_COVERAGE builds the same targets with source-based coverage
# instead of the sanitizers, to measure which lines a corpus reaches.
option(VELTRAMOR_FUZZ "Build the libFuzzer targets of tests/fuzz (clang only)" OFF)
option(VELTRAMOR_FUZZ_COVERAGE "With VELTRAMOR_FUZZ: coverage mapping instead of the sanitizers" OFF)

set(VELTRAMOR_FUZZ_ENABLED OFF)
if(VELTRAMOR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(STATUS "fuzz targets skipped: ${CMAKE_CXX_COMPILER_ID} has no libFuzzer (configure with clang++)")
  else()
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_FLAGS "-fsanitize=fuzzer,address,undefined")
    check_cxx_source_compiles(
      "#include <cstddef>
       #include <cstdint>
       extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t *, size_t) { return 0; }"
      VELTRAMOR_HAVE_LIBFUZZER)
    unset(CMAKE_REQUIRED_FLAGS)
    if(VELTRAMOR_HAVE_LIBFUZZER)
      set(VELTRAMOR_FUZZ_ENABLED ON)
      if(VELTRAMOR_FUZZ_COVERAGE)
        add_compile_options(-fsanitize=fuzzer-no-link -fprofile-instr-generate -fcoverage-mapping)
        add_link_options(-fprofile-instr-generate)
      else()
        add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                            -fno-omit-frame-pointer)
        add_link_options(-fsanitize=address,undefined)
      endif()
    else()
      message(STATUS "fuzz targets skipped: clang cannot link libFuzzer (install libclang-rt-14-dev)")
    endif()
  endif()
endif()
