# orvane_add_module(<name> [DEPS targets...])
# Builds every .cpp under src/<name>/ into the static library orvane_<name>.
# New files are picked up on the next build without editing CMake.
# EXCLUDE names sub-folders whose sources another library of the module builds.
function(orvane_add_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(sub ${ARG_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${sub}/")
  endforeach()
  if(NOT srcs)
    # A module whose code has not landed yet is an interface library, so dependants still link.
    add_library(orvane_${name} INTERFACE)
    target_include_directories(orvane_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(orvane_${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(orvane_${name} STATIC ${srcs})
  target_include_directories(orvane_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(orvane_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# orvane_share_window_test_header(<target>)
# A precompiled header serves only the compiles whose macros it read agree with it. Qt's test
# library defines two from each program's own folders, for QFINDTESTDATA, which no test uses:
# they are made the same for every target that makes or takes the window tests' header.
function(orvane_share_window_test_header target)
  set_target_properties(${target} PROPERTIES QT_TESTCASE_BUILDDIR ${CMAKE_BINARY_DIR}/tests)
  target_compile_options(${target} PRIVATE -UQT_TESTCASE_SOURCEDIR)
endfunction()

# orvane_add_tests(<label> [DEPS targets...] [ENV VAR=value...] [COST seconds] [EXCLUDE folders...])
# One GoogleTest executable per module from every .cpp in the current folder,
# each test labelled with the module so `ctest -L <label>` runs it alone.
# EXCLUDE names sub-folders whose sources are programs of their own that the tests run.
# COST, a rough time per process, lets ctest start the longest first on a fresh build, when it has
# no times of its own yet: otherwise two processors can end with one long process between them.
function(orvane_add_tests label)
  cmake_parse_arguments(ARG "" "COST" "DEPS;ENV;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(sub ${ARG_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${sub}/")
  endforeach()
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${label} ${srcs})
  target_link_libraries(test_${label} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  # The tests' own code is mostly assertions around calls into the engine, which keeps its -O2.
  # At -O1 it builds with about a quarter less processor time; with no fused multiply-adds and no
  # fast maths, a value it computes is the same at either level.
  target_compile_options(test_${label} PRIVATE ${ORVANE_TEST_CODE_OPT})
  # Every window test file parses Qt's widgets, QTest and GoogleTest: the window test programs
  # take them precompiled from their shared support library (tests/uisupport), so that they are
  # parsed once for all of them. (The engine's tests gain too little from it to pay for the
  # header's own build.)
  if("orvane_uitest" IN_LIST ARG_DEPS)
    orvane_share_window_test_header(test_${label})
    target_precompile_headers(test_${label} REUSE_FROM orvane_uitest)
  endif()
  target_compile_definitions(test_${label} PRIVATE
      ORVANE_SOURCE_SHARE_DIR="${ORVANE_SHARE_DIR}"
      ORVANE_SHARED_DATA="${ORVANE_SHARED_DATA}"
      ORVANE_TEST_OUTPUT_DIR="${CMAKE_BINARY_DIR}/test-output")
  # Many tests allocate whole pictures that the library's own buffers do not hold (OpenCV's
  # matrices, vectors of pixels). On a virtual machine each first touch of a 4 KiB page is costly;
  # letting malloc back its large blocks with huge pages cuts the page faults of the alignment
  # tests to a fifth and their time by about a fifth. What the tests compute does not change.
  # The environment goes on the command line through `env`: test discovery splits a list
  # given as the ENVIRONMENT property into separate properties, dropping all but the first.
  set(test_env env ORVANE_SHARE_DIR=${ORVANE_SHARE_DIR} QV_LOG_LEVEL=error GLIBC_TUNABLES=glibc.malloc.hugetlb=1
      ${ARG_ENV})
  # Window tests on a real X server each get a server of their own: side by side on a shared one
  # they take each other's pointer, focus and active window.
  if("QT_QPA_PLATFORM=xcb" IN_LIST ARG_ENV)
    list(PREPEND test_env ${CMAKE_SOURCE_DIR}/scripts/with-own-display.sh)
  endif()
  set_target_properties(test_${label} PROPERTIES CROSSCOMPILING_EMULATOR "${test_env}")
  # GoogleTest reports a skipped case as passed; with ORVANE_FAIL_ON_SKIP its marker fails the test.
  set(skip_rule)
  if(ORVANE_FAIL_ON_SKIP)
    set(skip_rule FAIL_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  endif()
  if(ORVANE_TEST_PER_CASE)
    gtest_discover_tests(test_${label}
        PROPERTIES LABELS ${label} ${skip_rule}
        DISCOVERY_TIMEOUT 60)
  else()
    # Each test process pays about a second loading the image libraries, so by default a
    # module runs as a few shards of its cases rather than one process per case. Each shard
    # shuffles its own cases when GTEST_SHUFFLE and GTEST_RANDOM_SEED reach it from ctest's
    # environment (`make test`), and then says how to repeat that order.
    foreach(shard RANGE 1 ${ORVANE_TEST_SHARDS})
      math(EXPR index "${shard} - 1")
      add_test(NAME ${label}.shard${shard}
               COMMAND ${test_env} GTEST_TOTAL_SHARDS=${ORVANE_TEST_SHARDS} GTEST_SHARD_INDEX=${index}
                       ${CMAKE_SOURCE_DIR}/scripts/repeatable-test.sh $<TARGET_FILE:test_${label}>)
      set_tests_properties(${label}.shard${shard} PROPERTIES LABELS ${label} ${skip_rule})
      if(ARG_COST)
        set_tests_properties(${label}.shard${shard} PROPERTIES COST ${ARG_COST})
      endif()
    endforeach()
  endif()
endfunction()

# orvane_unity_build(<target> <files per unit> [ALONE files...])
# Files that parse the same heavy headers build in far less processor time a few to a unit. A file
# that switches the instruction set or optimisation with a pragma stays alone: in a unit the switch
# would reach the files after it. A file that Highway compiles once per instruction set (it defines
# HWY_TARGET_INCLUDE) stays alone too: it includes itself, which a unit's other files must not see.
# So do the ALONE files (relative to the target's folder), whose
# file-local names would meet another file's. -DORVANE_UNITY_BUILD=OFF builds file by file, which
# rebuilds less after an edit of one file.
function(orvane_unity_build target batch)
  cmake_parse_arguments(ARG "" "" "ALONE" ${ARGN})
  if(NOT ORVANE_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  # GCC warns of a test class whose fixture lives in an unnamed namespace once the file is no
  # longer the unit's main file; each file is still in one unit only, so nothing can differ.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  foreach(f ${sources})
    if(NOT IS_ABSOLUTE ${f})
      set(f ${dir}/${f})
    endif()
    file(STRINGS ${f} switches REGEX "^[ \t]*#[ \t]*(pragma[ \t]+GCC[ \t]+(target|optimize|push_options)|define[ \t]+HWY_TARGET_INCLUDE)")
    file(RELATIVE_PATH local ${dir} ${f})
    if(switches OR local IN_LIST ARG_ALONE)
      set_source_files_properties(${f} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()
