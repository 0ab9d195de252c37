# Helpers that module folders use to declare what they build.
#
#   add_project_module(<name> SOURCES ... [LINKS ...] [INCLUDES ...])
#       A position-independent static library named after the module. Its headers are
#       included by their path from the top of the tree. LINKS names the modules below it.
#
#   add_module_tests(<module> SOURCES ... [NAME <exe>] [LINKS ...] [LABELS ...] [ENV ...]
#                    [ORACLE_CASES <gtest filter>])
#       One GoogleTest executable, <module>_tests (or NAME), registered with CTest.
#       LABELS replaces the CTest label `unit` (for example `oracle`); ENV sets test environment.
#       Without PROJECT_ORACLE_TESTS an `oracle` executable is declared but neither built
#       nor registered. ORACLE_CASES names the cases of an otherwise self-contained
#       executable that call outside tools: they alone are labelled `oracle`, and are not
#       registered without PROJECT_ORACLE_TESTS.
#
#   add_deliverable(<lib> MODULES ... [SOURCES ...] [LINKS ...] [INSTALL_DATA ...])
#       A shipped shared library lib<lib>.so. Every listed module is linked in whole;
#       only the symbols named in cmake/exports/lib<lib>.exports are exported, and a
#       test checks the exported list against that file. Not built by the fuzz preset.
#
#   add_java_test(<name> LIBS ... SOURCES ... TESTS ... [ENV ...] [DIRS VAR ...])
#       Compiles the app-side Java classes (SOURCES, under java/) and the JUnit 5
#       tests (TESTS), and runs them with java.library.path set to the built libraries
#       under -Xcheck:jni; a JNI warning fails the test. ENV sets test environment
#       (VAR=value items); each variable DIRS names is set to a path inside the run's own
#       folder (see add_private_dir_test), for the tests to make and fill.
#
#   add_private_dir_test(<name> <shell command>)
#       A test whose shell command works in a folder of its own, $work: made by mktemp
#       under $TMPDIR (else /tmp) for the run and removed when the command ends, passed or
#       failed (a run killed at its time limit leaves it behind), so that suites running
#       at once from one build tree never share it.
#
#   add_fuzz_target(<name> SOURCES ... LINKS ... [CORPUS dir])
#       A libFuzzer target, built only in the fuzz preset, run over its seed corpus
#       for a few seconds as a CTest test labelled `fuzz`. With PROJECT_FUZZ_REPLAY (the
#       cross builds) it is linked with a plain driver instead, and a test labelled
#       `fuzz_replay` feeds it every file of its seed corpus once.
#
#   set_neon_source_flags(<dir>)
#       Called once at the end of the top level: every *_neon.cc source of every target
#       under <dir> gets the vector flags of the target processor (NEON on ARM; on x86
#       the SSSE3/SSE4.1 that SIMDe maps the NEON intrinsics onto).

set(PROJECT_EXPORTS_DIR ${CMAKE_SOURCE_DIR}/cmake/exports)
# va_list as the target's C++ ABI spells it in demangled names (the @va_list@ of the
# exports lists).
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(arm|ARM|aarch64)")
  set(PROJECT_VA_LIST "std::__va_list")
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  set(PROJECT_VA_LIST "__va_list_tag*")
else()
  set(PROJECT_VA_LIST "char*")
endif()

function(add_project_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS;INCLUDES" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  # Headers are included by their path from the top of the tree ("foundation/ksm_base.h").
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${ARG_INCLUDES})
  target_link_libraries(${name} PUBLIC ${ARG_LINKS} Threads::Threads)
endfunction()

function(add_module_tests module)
  cmake_parse_arguments(ARG "" "NAME;ORACLE_CASES" "SOURCES;LINKS;LABELS;ENV" ${ARGN})
  if(PROJECT_FUZZ)
    return()
  endif()
  set(target ${module}_tests)
  if(ARG_NAME)
    set(target ${ARG_NAME})
  endif()
  if("oracle" IN_LIST ARG_LABELS AND NOT PROJECT_ORACLE_TESTS)
    # Declared so that a module may still name it, but never built: it links host-only
    # peers and calls host tools.
    add_executable(${target} EXCLUDE_FROM_ALL ${ARG_SOURCES})
    return()
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${module} ${ARG_LINKS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${target} PRIVATE
    PROJECT_SOURCE_ROOT="${CMAKE_SOURCE_DIR}"
    PROJECT_BINARY_ROOT="${CMAKE_BINARY_DIR}"
    TESTDATA_DIR="${CMAKE_SOURCE_DIR}/testdata")
  # One label per test: gtest_discover_tests flattens a list of labels into one word.
  set(props LABELS unit)
  if(ARG_LABELS)
    set(props LABELS ${ARG_LABELS})
  endif()
  if(ARG_ENV)
    list(APPEND props ENVIRONMENT "${ARG_ENV}")
  endif()
  set(filter "")
  if(ARG_ORACLE_CASES)
    set(filter TEST_FILTER "-${ARG_ORACLE_CASES}")
  endif()
  gtest_discover_tests(${target}
    TEST_PREFIX "${module}."
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    ${filter}
    PROPERTIES ${props})
  if(ARG_ORACLE_CASES AND PROJECT_ORACLE_TESTS)
    set(oracle_props LABELS oracle)
    if(ARG_ENV)
      list(APPEND oracle_props ENVIRONMENT "${ARG_ENV}")
    endif()
    gtest_discover_tests(${target}
      TEST_PREFIX "${module}."
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      DISCOVERY_TIMEOUT 60
      TEST_FILTER "${ARG_ORACLE_CASES}"
      PROPERTIES ${oracle_props})
  endif()
endfunction()

function(add_deliverable lib)
  cmake_parse_arguments(ARG "" "" "MODULES;SOURCES;LINKS" ${ARGN})
  # The fuzz build makes only fuzz targets: a shared library linked with -z defs
  # cannot reach the fuzzer's sanitizer runtime.
  if(PROJECT_FUZZ)
    return()
  endif()
  set(exports_file ${PROJECT_EXPORTS_DIR}/lib${lib}.exports)
  if(NOT EXISTS ${exports_file})
    message(FATAL_ERROR "lib${lib} has no exports list at ${exports_file}")
  endif()
  set(version_script ${CMAKE_BINARY_DIR}/exports/lib${lib}.map)
  execute_process(COMMAND ${CMAKE_COMMAND} -DEXPORTS=${exports_file} -DOUT=${version_script}
    "-DVA_LIST=${PROJECT_VA_LIST}" -P ${CMAKE_SOURCE_DIR}/cmake/MakeVersionScript.cmake
    RESULT_VARIABLE version_script_result)
  if(NOT version_script_result EQUAL 0)
    message(FATAL_ERROR "lib${lib}: cannot make a version script from ${exports_file}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${exports_file})

  if(NOT ARG_SOURCES)
    set(ARG_SOURCES ${CMAKE_SOURCE_DIR}/cmake/empty.cc)
  endif()
  add_library(${lib} SHARED ${ARG_SOURCES})
  foreach(m IN LISTS ARG_MODULES)
    target_link_libraries(${lib} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${m}>")
  endforeach()
  target_link_libraries(${lib} PRIVATE ${ARG_LINKS})
  target_link_options(${lib} PRIVATE
    "-Wl,--version-script=${version_script}" -Wl,--gc-sections -Wl,-z,defs)
  set_target_properties(${lib} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib
    LINK_DEPENDS ${version_script})
  if(NOT PROJECT_FUZZ)
    add_test(NAME lib${lib}.exports
      COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:${lib}> -DEXPORTS=${exports_file}
              "-DVA_LIST=${PROJECT_VA_LIST}" "-DNM=${CMAKE_NM}" -P ${CMAKE_SOURCE_DIR}/cmake/CheckExports.cmake)
    set_tests_properties(lib${lib}.exports PROPERTIES LABELS "unit;exports")
  endif()
endfunction()

find_package(Java 17 COMPONENTS Development QUIET)
# JNI headers: only jni.h and its platform part are needed (the natives never link the JVM).
get_filename_component(_javac_real "${Java_JAVAC_EXECUTABLE}" REALPATH)
get_filename_component(_jdk_home "${_javac_real}" DIRECTORY)
get_filename_component(_jdk_home "${_jdk_home}" DIRECTORY)
# A cross build takes them from the host JDK too (outside the cross root): the natives
# are compiled against jni.h, and jni_md.h sizes jint and jlong alike on every Linux.
find_path(JNI_INCLUDE_DIR jni.h HINTS ${_jdk_home}/include $ENV{JAVA_HOME}/include
          /usr/lib/jvm/java-17-openjdk-amd64/include NO_CMAKE_FIND_ROOT_PATH)
if(JNI_INCLUDE_DIR)
  set(JNI_FOUND TRUE)
  set(JNI_INCLUDE_DIRS ${JNI_INCLUDE_DIR} ${JNI_INCLUDE_DIR}/linux)
endif()
set(JUNIT_CONSOLE /usr/share/java/junit-platform-console-standalone.jar)

# JNI headers for module code that holds Java natives.
function(target_use_jni target)
  if(NOT JNI_FOUND)
    message(FATAL_ERROR "JNI headers not found: install a JDK (openjdk-17-jdk-headless)")
  endif()
  target_include_directories(${target} PUBLIC ${JNI_INCLUDE_DIRS})
endfunction()

function(add_private_dir_test name command)
  add_test(NAME ${name}
    COMMAND sh -c "work=$(mktemp -d --tmpdir ${name}.XXXXXX) && trap 'rm -rf \"$work\"' EXIT && ${command}")
endfunction()

function(add_java_test name)
  cmake_parse_arguments(ARG "" "" "LIBS;SOURCES;TESTS;ENV;DIRS" ${ARGN})
  if(NOT PROJECT_JAVA_TESTS OR PROJECT_SANITIZE)
    return()
  endif()
  if(NOT Java_JAVAC_EXECUTABLE OR NOT EXISTS ${JUNIT_CONSOLE})
    message(FATAL_ERROR "Java tests need javac and junit5 (Debian packages openjdk-17-jdk-headless, junit5)")
  endif()
  set(classes ${CMAKE_CURRENT_BINARY_DIR}/java_${name})
  set(stamp ${classes}.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${classes}
    COMMAND ${Java_JAVAC_EXECUTABLE} -Xlint:all -Werror -encoding UTF-8 -d ${classes}
            -cp ${JUNIT_CONSOLE} ${ARG_SOURCES} ${ARG_TESTS}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${ARG_SOURCES} ${ARG_TESTS}
    COMMENT "javac ${name}")
  add_custom_target(java_${name} ALL DEPENDS ${stamp} ${ARG_LIBS})
  set(command ${Java_JAVA_EXECUTABLE} -Xcheck:jni -Djava.library.path=${CMAKE_BINARY_DIR}/lib
              -Dproject.testdata=${CMAKE_SOURCE_DIR}/testdata
              -jar ${JUNIT_CONSOLE} --disable-banner --details=tree --fail-if-no-tests
              --class-path ${classes} --scan-class-path ${classes})
  if(ARG_DIRS)
    set(dirs "")
    foreach(var ${ARG_DIRS})
      string(APPEND dirs "${var}=\"$work/${var}\" ")
    endforeach()
    list(JOIN command "' '" words)
    add_private_dir_test(java.${name} "${dirs}'${words}'")
  else()
    add_test(NAME java.${name} COMMAND ${command})
  endif()
  # -Xcheck:jni reports misuse as warnings on the console: any of them fails the test.
  set_tests_properties(java.${name} PROPERTIES LABELS "java"
                       FAIL_REGULAR_EXPRESSION "WARNING in native method")
  if(ARG_ENV)
    set_tests_properties(java.${name} PROPERTIES ENVIRONMENT "${ARG_ENV}")
  endif()
endfunction()

function(add_fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LINKS" ${ARGN})
  if(PROJECT_FUZZ_REPLAY AND NOT PROJECT_FUZZ)
    add_fuzz_replay(${name} "${ARG_SOURCES}" "${ARG_LINKS}" "${ARG_CORPUS}")
    return()
  endif()
  if(NOT PROJECT_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${name})
  set(corpus ${ARG_CORPUS})
  if(NOT corpus)
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${name})
  endif()
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_work)
  add_test(NAME fuzz.${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1:halt_on_error=1
            UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
            sh -c "rm -rf '${work}' && mkdir -p '${work}' && exec \"$0\" -max_total_time=5 -rss_limit_mb=2048 '${work}' '${corpus}'"
            $<TARGET_FILE:${name}>)
  set_tests_properties(fuzz.${name} PROPERTIES LABELS "fuzz")
endfunction()

# The plain-driver form of a fuzz target (see add_fuzz_target).
function(add_fuzz_replay name sources links corpus)
  if(NOT corpus)
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${name})
  endif()
  add_executable(${name} ${sources} ${CMAKE_SOURCE_DIR}/cmake/fuzz_replay_main.cc)
  target_link_libraries(${name} PRIVATE ${links})
  # Some targets split their input with LLVM's header-only FuzzedDataProvider; it is
  # reached through a folder of its own, so that no other compiler header is shadowed.
  if(FUZZED_DATA_PROVIDER_DIR)
    target_include_directories(${name} SYSTEM PRIVATE ${FUZZED_DATA_PROVIDER_DIR})
  endif()
  add_test(NAME fuzz_replay.${name} COMMAND ${name} ${corpus})
  set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS fuzz_replay)
endfunction()

if(PROJECT_FUZZ_REPLAY AND NOT PROJECT_FUZZ)
  file(GLOB _fdp_candidates /usr/lib/llvm-*/lib/clang/*/include/fuzzer/FuzzedDataProvider.h)
  if(_fdp_candidates)
    list(SORT _fdp_candidates)
    list(GET _fdp_candidates -1 _fdp_header)
    set(FUZZED_DATA_PROVIDER_DIR ${CMAKE_BINARY_DIR}/fuzz_replay_include)
    file(MAKE_DIRECTORY ${FUZZED_DATA_PROVIDER_DIR}/fuzzer)
    configure_file(${_fdp_header} ${FUZZED_DATA_PROVIDER_DIR}/fuzzer/FuzzedDataProvider.h COPYONLY)
  endif()
endif()

function(_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    _collect_targets(${child} child_targets)
    list(APPEND targets ${child_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(set_neon_source_flags dir)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(arm|ARM)")
    # ARM state or Thumb-2 as the rest of the build; NEON on top of the VFP baseline.
    set(flags -mfpu=neon)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|i.86")
    # SIMDe maps the NEON intrinsics onto SSSE3/SSE4.1 instead of scalar fallbacks
    # (every x86-64 machine we build and test on has them).
    set(flags -mssse3 -msse4.1)
  else()
    return()
  endif()
  _collect_targets(${dir} targets)
  set(done "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      if(NOT source MATCHES "_neon\\.(cc|cpp|c)$")
        continue()
      endif()
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
      # Source properties belong to the directory that declares the target.
      if("${source_dir}|${path}" IN_LIST done)
        continue()
      endif()
      list(APPEND done "${source_dir}|${path}")
      set_property(SOURCE ${path} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS ${flags})
    endforeach()
  endforeach()
endfunction()
