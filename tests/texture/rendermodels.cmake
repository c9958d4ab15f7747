tavo_test(render_model_tests LABEL render_models
  SOURCES RenderModelFixture.cpp RenderModelBasicsTest.cpp RenderModelSourcesTest.cpp
          RenderModelProjectionTest.cpp RenderModelRasterTest.cpp RenderModelOcclusionTest.cpp
          MapModelTest.cpp RenderModelThreadTest.cpp
  LIBS tavo_texture)
