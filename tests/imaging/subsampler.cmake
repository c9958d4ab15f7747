tavo_test(subsampler_tests LABEL imaging
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BlurAndSubsampleTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SubsamplerTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SubsamplerFixtures.cpp
  LIBS tavo_subsampler)
# The OpenGL method renders: its tests also carry the gl label.
add_subdirectory(subsampler-gl)
if(TARGET working-copy)
  add_test(NAME SubsamplerWorkingCopyTool
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/working-copy-tool.sh $<TARGET_FILE:working-copy>)
  set_tests_properties(SubsamplerWorkingCopyTool PROPERTIES LABELS imaging)
endif()
