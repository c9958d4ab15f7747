# The texture builder: regions, LoadROI, visibility, texture coordinates and
# the weight map, on the offscreen canvas; the engine adapter on a real
# engine.
tavo_test(texture_builder_tests LABEL texture_builder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RenderModelFixture.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TexturerTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TexturerVisibilityTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TextureDataTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CameraWeightMapTest.cpp
  LIBS tavo_texture)
