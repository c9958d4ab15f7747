tavo_test(render_model_tests LABEL render_models
  SOURCES RenderModelFixture.cpp RenderModelBasicsTest.cpp RenderModelSourcesTest.cpp
          RenderModelProjectionTest.cpp RenderModelRasterTest.cpp RenderModelOcclusionTest.cpp
          MapModelTest.cpp RenderModelThreadTest.cpp
  LIBS tavo_texture)
# GCC 12 at -O3 reports a false -Wfree-nonheap-object offset in the CPU
# z-buffer's inlined vector destructor once the tests share a unity batch.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(render_model_tests PRIVATE -Wno-free-nonheap-object)
endif()

# The render-view tool on a fixture camera.
if(TARGET render-view AND TARGET render-fixture)
  target_sources(render_model_tests PRIVATE RenderViewToolTest.cpp)
  add_dependencies(render_model_tests render-view render-fixture)
  target_compile_definitions(render_model_tests PRIVATE
    TAVO_RENDER_VIEW="$<TARGET_FILE:render-view>" TAVO_RENDER_FIXTURE="$<TARGET_FILE:render-fixture>")
  target_include_directories(render_model_tests PRIVATE ${PROJECT_SOURCE_DIR})
endif()
