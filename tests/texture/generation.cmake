# Texture generation: view selection.
tavo_test(texture_gen_tests LABEL texture_gen
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ViewSelectorTest.cpp
  LIBS tavo_texture)
