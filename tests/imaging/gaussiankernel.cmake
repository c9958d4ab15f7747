tavo_test(gaussian_kernel_tests LABEL imaging
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GaussianKernelTest.cpp
  LIBS tavo_subsampler)
