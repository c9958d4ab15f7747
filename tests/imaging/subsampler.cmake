tavo_test(subsampler_tests LABEL imaging
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BlurAndSubsampleTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SubsamplerTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SubsamplerFixtures.cpp
  LIBS tavo_subsampler)
# The OpenGL method renders: its tests also carry the gl label.
add_subdirectory(subsampler-gl)
