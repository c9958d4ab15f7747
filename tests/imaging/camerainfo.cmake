# Tests of the camera-information reader (library tavo_camerainfo).
tavo_tool_test(camerainfo_tests LABEL imaging TOOLS camera-info
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CameraInfoExifTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CameraInfoSectionsTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CameraInfoTiffTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CameraInfoHandOverTest.cpp
  LIBS tavo_camerainfo camerainfo_fixtures)

tavo_test(camerainfo_mutation_tests LABEL mutation
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CameraInfoMutationTest.cpp
  LIBS tavo_camerainfo camerainfo_fixtures)

if(TAVO_FUZZ)
  include(${CMAKE_CURRENT_LIST_DIR}/fuzz/camerainfo-fuzz.cmake)
endif()
