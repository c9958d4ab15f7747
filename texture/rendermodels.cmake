# Render models: flat, textured and depth-tested triangles drawn into a view
# or a texture map on the shared offscreen canvas.
target_sources(tavo_texture PRIVATE
  ZELTextureRenderModel.cpp ZELGLTextureRenderModel.cpp ZELGLLinearTexModel.cpp
  ZELPerspTexModel.cpp ZELOrthoTexModel.cpp ZELMapTexModel.cpp)
target_link_libraries(tavo_texture PUBLIC tavo_glcanvas tavo_cameras tavo_engine)
