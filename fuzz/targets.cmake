# The libFuzzer targets, one source file each (fuzz/NAME.cpp) with a seed corpus in fuzz/corpus/NAME.
# The fuzz build, the corpus replay under ctest and .ci/fuzz.sh all take this list.
set(QUILLMARK_FUZZ_TARGETS
    fuzz_he3_decode
    fuzz_he3_roundtrip
    fuzz_unseal
    fuzz_strong_unseal
    fuzz_read_image
    fuzz_plain_bitmap
    fuzz_png
    fuzz_picture_checks
    fuzz_record
    fuzz_strong_v2
    fuzz_jpeg_side_info
)
