# The mesh optimiser (its state, vertex measures, silhouette check and camera
# re-pose) belongs to the modelling library. It reads the key-point detector
# and the outline rasteriser (tavo_hull), the sharpness maps and the smoother;
# it is attached here, after every folder has defined its libraries.
# TAVO_OPTIMISER_LIBRARY names the library holding it.
target_sources(tavo_modelling PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ZELSmoothMesh.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZELCheckSilhouettes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZELCameraRepose.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZELResample.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZELSmoothingLoop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZEL_Snake.cpp)
# The driver unbinds the offscreen canvas that an installed coverage renderer
# may have drawn on.
target_link_libraries(tavo_modelling PUBLIC tavo_hull tavo_numerics tavo_maths tavo_glcanvas)
set(TAVO_OPTIMISER_LIBRARY tavo_modelling)
