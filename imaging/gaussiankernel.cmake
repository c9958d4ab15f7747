# The sampled Gaussian kernel, integrated by the numerics library.
target_sources(tavo_imaging PRIVATE ${CMAKE_CURRENT_LIST_DIR}/CVGGaussianKernel.cpp)
target_link_libraries(tavo_imaging PUBLIC tavo_numerics)
