# Image-space rendering of the model on the offscreen canvas, held against
# the fixture renderer's triangle-id images and object masks.
tavo_tool_test(image_space_tests LABEL paint_back TOOLS render-fixture
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RenderModelFixture.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ImageSpaceRenderTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ImageSpaceCommandsTest.cpp
  LIBS tavo_texture tavo_renderfixture)
target_include_directories(image_space_tests PRIVATE ${PROJECT_SOURCE_DIR})

# Views through cameras that no photograph was taken with: the virtual
# image's mask and the textured model's synthetic view, held against the
# fixture renderer's pictures of the same mesh and albedo.
tavo_test(synthetic_view_tests LABEL paint_back
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RenderModelFixture.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SyntheticViewTest.cpp
  LIBS tavo_texture tavo_renderfixture tavo_texturetruth)
target_include_directories(synthetic_view_tests PRIVATE ${PROJECT_SOURCE_DIR})

# The model-view tool on projects the engine saves; its images are read back
# through libpng, libtiff and libjpeg.
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
find_package(TIFF REQUIRED)
tavo_tool_test(model_view_tool_tests LABEL paint_back TOOLS model-view
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ModelViewToolTest.cpp
  LIBS tavo_texture tavo_renderfixture JPEG::JPEG PNG::PNG TIFF::TIFF)
target_include_directories(model_view_tool_tests PRIVATE ${PROJECT_SOURCE_DIR})

# Pictures painted back into the texture maps: a photograph pasted through
# its camera and a copied view edited and pasted back, held against the
# fixture renderer's pictures of the same textured mesh.
tavo_test(paint_back_tests LABEL paint_back
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RenderModelFixture.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PaintBackTest.cpp
  LIBS tavo_texture tavo_renderfixture tavo_texturetruth)
target_include_directories(paint_back_tests PRIVATE ${PROJECT_SOURCE_DIR})

# The mesh optimiser's constrained masks drawn on the canvas by the coverage
# renderer that the texture stage installs, against the processor fill.
tavo_test(optimise_coverage_tests LABEL mesh_optimise
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RenderModelFixture.cpp
          ${CMAKE_CURRENT_LIST_DIR}/OptimiseCoverageTest.cpp
  LIBS tavo_texture ${TAVO_OPTIMISER_LIBRARY} tavo_renderfixture)
target_include_directories(optimise_coverage_tests PRIVATE ${PROJECT_SOURCE_DIR})
