# Shared build settings: output folders, warnings, sanitizers, and helpers for the project's targets.

# Executables go to bin/, libraries to lib/; both find the libraries through a relative rpath,
# in the build tree as in the install tree.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
set(CMAKE_BUILD_RPATH "$ORIGIN/../lib;$ORIGIN")
set(CMAKE_INSTALL_RPATH "$ORIGIN/../lib;$ORIGIN")

# The folder that holds the framework documentation (licence notices) in the build tree;
# installed to share/glimmerpane.
set(GLIMMERPANE_FRAMEWORKS_DIR ${CMAKE_BINARY_DIR}/share/glimmerpane)

add_library(glimmerpane_warnings INTERFACE)
target_compile_options(glimmerpane_warnings INTERFACE -Wall -Wextra)
if(GLIMMERPANE_WERROR)
    target_compile_options(glimmerpane_warnings INTERFACE -Werror)
endif()

# __FILE__ is the path below the source root ("type/NoxImage.cpp"): log lines name their source by it.
add_compile_options(-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)

# Programs that speak ZeroMQ or draw from several threads add this source: under ThreadSanitizer it
# suppresses the reports of libzmq's and Mesa's own thread hand-overs, which it can't see (the file says
# why); without ThreadSanitizer it does nothing.
set(GLIMMERPANE_TSAN_SUPPRESSIONS ${PROJECT_SOURCE_DIR}/cmake/TsanSuppressions.cpp)

if(GLIMMERPANE_SANITIZE)
    add_compile_options(-fsanitize=${GLIMMERPANE_SANITIZE} -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${GLIMMERPANE_SANITIZE})
endif()

# glimmerpane_library(<name> SHARED|STATIC <sources>...): one of the project's libraries, with the
# project's warnings and the source root on its include path (headers are included as "platform/heap/NoxHeap.h").
function(glimmerpane_library name kind)
    add_library(${name} ${kind} ${ARGN})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE glimmerpane_warnings)
    # Log messages name their source file by its path below the source root.
    target_compile_definitions(${name} PRIVATE NOX_SOURCE_ROOT="${PROJECT_SOURCE_DIR}/")
    if(kind STREQUAL "SHARED")
        install(TARGETS ${name} LIBRARY DESTINATION lib)
    endif()
endfunction()

# glimmerpane_test(<name> LABEL <layer> SOURCES <files>... LIBRARIES <targets>...): a GoogleTest
# executable whose tests CTest discovers and labels by layer.
function(glimmerpane_test name)
    cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gtest GTest::gmock GTest::gtest_main
                          glimmerpane_warnings Threads::Threads)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    gtest_discover_tests(${name} PROPERTIES LABELS ${ARG_LABEL} DISCOVERY_TIMEOUT 60)
endfunction()
