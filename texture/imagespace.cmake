# Image-space rendering of the model: coverage through a render model or a
# photograph's camera, and the optimiser's coverage renderer.
target_sources(tavo_texture PRIVATE ZELImageSpaceRender.cpp)
