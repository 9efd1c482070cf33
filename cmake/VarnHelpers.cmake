# Shared build helpers.

# varn_add_subdirectories(): adds every child folder of the current source folder that
# has a CMakeLists.txt, so a subsystem's tests, benches or stand-ins join by existing.
function(varn_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# varn_add_import_library(<target-name> <def-file> <dll-name> DELAY|DIRECT)
# Makes an import library for <dll-name> from one of our own .def files in product/.
# DELAY: the first call of any function loads the library through __delayLoadHelper2
# instead of the system loader (the plug-in). DIRECT: an ordinary import library (for
# stand-ins and tools that load a product library the usual way).
function(varn_add_import_library target def dll mode)
  if(mode STREQUAL "DELAY")
    set(kind -y)
  else()
    set(kind -l)
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/lib${target}.a)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_DLLTOOL} -d ${def} -D ${dll} -k ${kind} ${out}
    DEPENDS ${def}
    COMMENT "Import library (${mode}) for ${dll}")
  add_custom_target(${target}_gen DEPENDS ${out})
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${out})
  add_dependencies(${target} ${target}_gen)
endfunction()

# varn_add_wine_test(<exe-target> [RESOURCE_LOCK lock...] [TIMEOUT s])
# Registers a test exe with CTest. It runs under Wine through the emulator wrapper,
# after the shared prefix exists (fixture wine_prefix). Each test finds the browsers'
# registration keys below a registry prefix named after it (the registration's test
# seam, inherited by the processes it starts), so tests never meet there.
function(varn_add_wine_test target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "RESOURCE_LOCK;ARGS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  add_test(NAME ${target} COMMAND ${target} ${ARG_ARGS})
  set_tests_properties(${target} PROPERTIES FIXTURES_REQUIRED wine_prefix TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT_MODIFICATION "VARN_TEST_BROWSER_KEY_PREFIX=set:SOFTWARE\\VarnTests\\${target}")
  if(ARG_RESOURCE_LOCK)
    set_tests_properties(${target} PROPERTIES RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
endfunction()

# varn_add_unit_test(<name> SOURCES ... [LIBS ...] [RESOURCE_LOCK ...] [DELAY_LOAD])
# A GoogleTest exe linked against varn_core, run as one CTest test. The product
# libraries are imported the ordinary way unless DELAY_LOAD asks for the plug-in's
# delayed imports (which find them only through the delay-load registry keys).
function(varn_add_unit_test name)
  cmake_parse_arguments(ARG "DELAY_LOAD" "TIMEOUT" "SOURCES;LIBS;RESOURCE_LOCK;DEPENDS" ${ARGN})
  if(ARG_DELAY_LOAD)
    set(product varn_product_delay)
  else()
    set(product varn_product_import)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VARN_WARNINGS})
  target_link_libraries(${name} PRIVATE varn_core varn_test_support GTest::gmock GTest::gtest
    ${ARG_LIBS} ${product})
  # The stand-ins must sit in build/bin whenever a test runs, however it imports them.
  add_dependencies(${name} qn_orb_ipc_32 qn_varnlib_32 qn_orb_velda_32 qn_orb_client_auth_32)
  if(ARG_DEPENDS)
    add_dependencies(${name} ${ARG_DEPENDS})
  endif()
  set(extra)
  if(ARG_RESOURCE_LOCK)
    list(APPEND extra RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  if(ARG_TIMEOUT)
    list(APPEND extra TIMEOUT ${ARG_TIMEOUT})
  endif()
  varn_add_wine_test(${name} ${extra})
endfunction()
