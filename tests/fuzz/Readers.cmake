# Fuzzers of the readers of outside text and bytes that stand beside the value types: included by
# tests/fuzz/CMakeLists.txt, which sets up glimmerpane_type_fuzzer. tests/fuzz/run-all runs every fuzzer of
# the build for a short time on its corpus.

# glimmerpane_fuzzer(<name> SOURCES <files>... LIBRARIES <targets>...): a fuzzer whose listed sources are
# instrumented, so coverage guides it; the libraries are linked as built.
function(glimmerpane_fuzzer name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_definitions(${name} PRIVATE NOX_SOURCE_ROOT="${PROJECT_SOURCE_DIR}/")
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -g)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} glimmerpane_warnings)
endfunction()

# Every value type's and list's makeFromString and makeFromJson, the first byte picking the type (corpus:
# corpus/types).
glimmerpane_type_fuzzer(type_readers_fuzzer NoxTypeReadersFuzzer.cpp)

# The tree's XML, property-list and JSON readers and what is done with their trees (corpus: corpus/tree).
glimmerpane_fuzzer(tree_readers_fuzzer
    SOURCES NoxTreeReadersFuzzer.cpp ${PROJECT_SOURCE_DIR}/type/NoxTree.cpp
            ${PROJECT_SOURCE_DIR}/type/NoxTreeXmlReader.cpp ${PROJECT_SOURCE_DIR}/type/NoxTreeJsonReader.cpp
            ${PROJECT_SOURCE_DIR}/type/NoxTreeXmlWriter.cpp ${PROJECT_SOURCE_DIR}/type/NoxTreeJsonWriter.cpp
            ${PROJECT_SOURCE_DIR}/type/NoxTreeSearch.cpp ${PROJECT_SOURCE_DIR}/type/NoxXmlError.cpp
            ${PROJECT_SOURCE_DIR}/type/list/NoxList_NoxTree.cpp
    LIBRARIES NoxTypes NoxHeap PkgConfig::LIBXML2 PkgConfig::JSONC)

# Camera frames of any size, stride and format, and cut-short MJPEG, into texture pixels (corpus:
# corpus/capture).
pkg_check_modules(FUZZ_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
glimmerpane_fuzzer(capture_pixels_fuzzer
    SOURCES NoxCapturePixelsFuzzer.cpp ${PROJECT_SOURCE_DIR}/platform/capture/NoxCapturePixels.cpp
            ${PROJECT_SOURCE_DIR}/node/nox.video/NoxVideoCpuFrame.cpp
    LIBRARIES NoxCapture NoxTypes NoxHeap NoxLibYuv PkgConfig::FUZZ_TURBOJPEG)
target_compile_definitions(capture_pixels_fuzzer PRIVATE NOX_CAPTURE_SANITIZED)

# The NDI source type and its list (corpus: corpus/ndisource).
glimmerpane_fuzzer(ndi_source_fuzzer
    SOURCES NoxNdiSourceFuzzer.cpp ${PROJECT_SOURCE_DIR}/node/nox.ndi/NoxNdiSource.cpp
            ${PROJECT_SOURCE_DIR}/node/nox.ndi/NoxList_NoxNdiSource.cpp ${PROJECT_SOURCE_DIR}/node/nox.ndi/NoxNdi.cpp
    LIBRARIES NoxTypes NoxNdiPlatform NoxDispatch NoxHeap PkgConfig::JSONC Threads::Threads)
