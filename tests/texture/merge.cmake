# Merging photographs into the maps and completing them, on rendered scenes
# with known albedo and cameras.
tavo_test(texture_merge_tests LABEL texture_merge TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RenderModelFixture.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TextureMergeScene.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TextureMergeTest.cpp
  LIBS tavo_texture tavo_renderfixture)
