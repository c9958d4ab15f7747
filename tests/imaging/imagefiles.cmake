# Tests of the image files (library tavo_imagefiles).
find_package(PNG REQUIRED)
add_library(imagefiles_fixtures STATIC ${CMAKE_CURRENT_LIST_DIR}/ImageFilesFixtures.cpp)
target_link_libraries(imagefiles_fixtures PUBLIC camerainfo_fixtures tavo_imagefiles PNG::PNG GTest::gtest)
tavo_target_defaults(imagefiles_fixtures)

tavo_test(imagefiles_tests LABEL imaging
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ImageFilesRoundTripTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ImageFilesReadTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ImageFilesErrorTest.cpp
  LIBS tavo_imagefiles imagefiles_fixtures)
if(TARGET image-info)
  target_compile_definitions(imagefiles_tests PRIVATE TAVO_IMAGE_INFO_TOOL="$<TARGET_FILE:image-info>")
  add_dependencies(imagefiles_tests image-info)
endif()

tavo_test(imagefiles_mutation_tests LABEL mutation
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ImageFilesMutationTest.cpp
  LIBS tavo_imagefiles imagefiles_fixtures)

if(TAVO_FUZZ)
  include(${CMAKE_CURRENT_LIST_DIR}/fuzz/imagefiles-fuzz.cmake)
endif()
