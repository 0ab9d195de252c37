# Helpers that module folders use to declare what they build.
#
#   add_project_module(<name> SOURCES ... [LINKS ...] [INCLUDES ...])
#       A position-independent static library named after the module. Its headers are
#       included by their path from the top of the tree. LINKS names the modules below it.
#
#   add_module_tests(<module> SOURCES ... [NAME <exe>] [LINKS ...] [LABELS ...] [ENV ...])
#       One GoogleTest executable, <module>_tests (or NAME), registered with CTest.
#       LABELS replaces the CTest label `unit` (for example `oracle`); ENV sets test environment.
#
#   add_deliverable(<lib> MODULES ... [SOURCES ...] [LINKS ...] [INSTALL_DATA ...])
#       A shipped shared library lib<lib>.so. Every listed module is linked in whole;
#       only the symbols named in cmake/exports/lib<lib>.exports are exported, and a
#       test checks the exported list against that file. Not built by the fuzz preset.
#
#   add_java_test(<name> LIBS ... SOURCES ... TESTS ... [ENV ...])
#       Compiles the app-side Java classes (SOURCES, under java/) and the JUnit 5
#       tests (TESTS), and runs them with java.library.path set to the built libraries.
#       ENV sets test environment (VAR=value items).
#
#   add_fuzz_target(<name> SOURCES ... LINKS ... [CORPUS dir])
#       A libFuzzer target, built only in the fuzz preset, run over its seed corpus
#       for a few seconds as a CTest test labelled `fuzz`.

set(PROJECT_EXPORTS_DIR ${CMAKE_SOURCE_DIR}/cmake/exports)

function(add_project_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS;INCLUDES" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  # Headers are included by their path from the top of the tree ("foundation/ksm_base.h").
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${ARG_INCLUDES})
  target_link_libraries(${name} PUBLIC ${ARG_LINKS} Threads::Threads)
endfunction()

function(add_module_tests module)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LINKS;LABELS;ENV" ${ARGN})
  if(PROJECT_FUZZ)
    return()
  endif()
  set(target ${module}_tests)
  if(ARG_NAME)
    set(target ${ARG_NAME})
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
  gtest_discover_tests(${target}
    TEST_PREFIX "${module}."
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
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
    -P ${CMAKE_SOURCE_DIR}/cmake/MakeVersionScript.cmake)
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
              -P ${CMAKE_SOURCE_DIR}/cmake/CheckExports.cmake)
    set_tests_properties(lib${lib}.exports PROPERTIES LABELS "unit;exports")
  endif()
endfunction()

find_package(Java 17 COMPONENTS Development QUIET)
# JNI headers: only jni.h and its platform part are needed (the natives never link the JVM).
get_filename_component(_javac_real "${Java_JAVAC_EXECUTABLE}" REALPATH)
get_filename_component(_jdk_home "${_javac_real}" DIRECTORY)
get_filename_component(_jdk_home "${_jdk_home}" DIRECTORY)
find_path(JNI_INCLUDE_DIR jni.h HINTS ${_jdk_home}/include $ENV{JAVA_HOME}/include
          /usr/lib/jvm/java-17-openjdk-amd64/include)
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

function(add_java_test name)
  cmake_parse_arguments(ARG "" "" "LIBS;SOURCES;TESTS;ENV" ${ARGN})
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
  add_test(NAME java.${name}
    COMMAND ${Java_JAVA_EXECUTABLE} -Xcheck:jni -Djava.library.path=${CMAKE_BINARY_DIR}/lib
            -Dproject.testdata=${CMAKE_SOURCE_DIR}/testdata
            -jar ${JUNIT_CONSOLE} --disable-banner --details=tree --fail-if-no-tests
            --class-path ${classes} --scan-class-path ${classes})
  set_tests_properties(java.${name} PROPERTIES LABELS "java")
  if(ARG_ENV)
    set_tests_properties(java.${name} PROPERTIES ENVIRONMENT "${ARG_ENV}")
  endif()
endfunction()

function(add_fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LINKS" ${ARGN})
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
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
            sh -c "rm -rf '${work}' && mkdir -p '${work}' && exec \"$0\" -max_total_time=5 -rss_limit_mb=2048 '${work}' '${corpus}'"
            $<TARGET_FILE:${name}>)
  set_tests_properties(fuzz.${name} PROPERTIES LABELS "fuzz")
endfunction()
