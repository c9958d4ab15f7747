# Tests of the camera-information reader (library tavo_camerainfo).
find_package(JPEG REQUIRED)
find_package(TIFF REQUIRED)
find_package(ZLIB REQUIRED)

add_library(camerainfo_fixtures STATIC ${CMAKE_CURRENT_LIST_DIR}/CameraInfoFixtures.cpp)
target_link_libraries(camerainfo_fixtures PUBLIC JPEG::JPEG TIFF::TIFF ZLIB::ZLIB)
tavo_target_defaults(camerainfo_fixtures)

tavo_test(camerainfo_tests LABEL imaging
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CameraInfoExifTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CameraInfoSectionsTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CameraInfoTiffTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CameraInfoHandOverTest.cpp
  LIBS tavo_camerainfo camerainfo_fixtures)
if(TARGET camera-info)
  target_compile_definitions(camerainfo_tests PRIVATE
    TAVO_CAMERA_INFO_TOOL="$<TARGET_FILE:camera-info>")
  add_dependencies(camerainfo_tests camera-info)
endif()

tavo_test(camerainfo_mutation_tests LABEL mutation
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CameraInfoMutationTest.cpp
  LIBS tavo_camerainfo camerainfo_fixtures)

if(TAVO_FUZZ)
  include(${CMAKE_CURRENT_LIST_DIR}/fuzz/camerainfo-fuzz.cmake)
endif()
