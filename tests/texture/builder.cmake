# The texture builder: regions, LoadROI, visibility, texture coordinates and
# the weight map, on the offscreen canvas; the engine adapter on a real
# engine.
tavo_test(texture_builder_tests LABEL texture_builder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RenderModelFixture.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TexturerTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TexturerVisibilityTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TextureDataTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CameraWeightMapTest.cpp
  LIBS tavo_texture tavo_renderfixture)

# The texture-views tool on render-fixture views.
if(TARGET texture-views AND TARGET render-fixture)
  tavo_test(texture_views_tool_tests LABEL texture_builder
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/TextureViewsToolTest.cpp)
  add_dependencies(texture_views_tool_tests texture-views render-fixture)
  target_compile_definitions(texture_views_tool_tests PRIVATE
    TAVO_TEXTURE_VIEWS="$<TARGET_FILE:texture-views>" TAVO_RENDER_FIXTURE="$<TARGET_FILE:render-fixture>")
  target_include_directories(texture_views_tool_tests PRIVATE ${PROJECT_SOURCE_DIR})
endif()
