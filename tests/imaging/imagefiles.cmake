# Tests of the image files (library tavo_imagefiles).
tavo_tool_test(imagefiles_tests LABEL imaging TOOLS image-info
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ImageFilesRoundTripTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ImageFilesReadTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ImageFilesErrorTest.cpp
  LIBS tavo_imagefiles imagefiles_fixtures)

tavo_test(imagefiles_mutation_tests LABEL mutation
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ImageFilesMutationTest.cpp
  LIBS tavo_imagefiles imagefiles_fixtures)

if(TAVO_FUZZ)
  include(${CMAKE_CURRENT_LIST_DIR}/fuzz/imagefiles-fuzz.cmake)
endif()
