# Image-space rendering of the model: coverage through a render model or a
# photograph's camera, the optimiser's coverage renderer, the engine's
# image-space operations, the paint-back state and synthetic views.
target_sources(tavo_texture PRIVATE ZELImageSpaceRender.cpp ZELImageSpaceCommands.cpp
  ZELPaint3D.cpp ZELPaintBack.cpp ZELSyntheticViews.cpp)
target_link_libraries(tavo_texture PUBLIC tavo_silhouette)
