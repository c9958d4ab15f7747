# The mesh optimiser (its state, vertex measures, silhouette check and camera
# re-pose). It reads the key-point detector and the outline rasteriser
# (tavo_hull), the sharpness maps and the smoother. It belongs to the
# modelling library; where that library is not defined it builds as a
# library of its own. TAVO_OPTIMISER_LIBRARY names the library holding it.
set(TAVO_OPTIMISER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ZELSmoothMesh.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZELCheckSilhouettes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZELCameraRepose.cpp)
if(TARGET tavo_modelling)
  target_sources(tavo_modelling PRIVATE ${TAVO_OPTIMISER_SOURCES})
  target_link_libraries(tavo_modelling PUBLIC tavo_hull tavo_numerics tavo_maths)
  set(TAVO_OPTIMISER_LIBRARY tavo_modelling)
else()
  tavo_library(tavo_optimiser
    SOURCES ${TAVO_OPTIMISER_SOURCES}
    LIBS tavo_hull tavo_mesh tavo_numerics tavo_maths)
  set(TAVO_OPTIMISER_LIBRARY tavo_optimiser)
endif()
