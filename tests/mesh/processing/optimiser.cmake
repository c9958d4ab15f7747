# The mesh optimiser's state and vertex measures, the camera re-pose and the
# silhouette check (on the fixture renderer's object masks).
tavo_test(optimiser_state_tests LABEL optimiser_state
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OptimiserStateTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CameraReposeTest.cpp
  LIBS ${TAVO_OPTIMISER_LIBRARY})
if(TARGET tavo_renderfixture)
  tavo_test(silhouette_check_tests LABEL optimiser_state
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/SilhouetteCheckTest.cpp
    LIBS ${TAVO_OPTIMISER_LIBRARY} tavo_renderfixture)
endif()
# The optimiser's resampling and edge detail, and later its iterations and
# the optimisation driver.
if(TARGET tavo_renderfixture)
  tavo_test(mesh_optimise_tests LABEL mesh_optimise
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ResampleTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/ConstrainedMaskTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/SmoothingLoopTest.cpp
    LIBS ${TAVO_OPTIMISER_LIBRARY} tavo_renderfixture tavo_meshchecks)
endif()
# The optimisation driver of the engine.
if(TARGET tavo_hullviews)
  tavo_test(optimise_driver_tests LABEL mesh_optimise
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/OptimiseDriverTest.cpp
    LIBS ${TAVO_OPTIMISER_LIBRARY} tavo_hullviews)
endif()
# build-model's optimise stage on a rendered scene.
if(TARGET build-model AND TARGET render-fixture AND TARGET tavo_hullviews)
  tavo_tool_test(build_model_optimise_tests LABEL mesh_optimise TIMEOUT 300
    TOOLS render-fixture build-model
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/BuildModelOptimiseTest.cpp
    LIBS tavo_hullviews)
endif()
# The optimised surface against the hull on rendered shapes (a minute or
# more on two cores; one test per shape).
if(TARGET tavo_hullviews)
  tavo_test(optimise_accuracy_tests LABEL mesh_optimise TIMEOUT 900
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/OptimiseAccuracyTest.cpp
    LIBS ${TAVO_OPTIMISER_LIBRARY} tavo_hullviews)
endif()
