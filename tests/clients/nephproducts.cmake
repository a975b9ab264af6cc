# The nephelometer data products: the buffer logger and the air-quality
# exporter.
target_link_libraries(clients_test_aq_correct PRIVATE aqcorrect)
vak_add_gtest(clients_e2e_nephproducts SOURCES e2e_nephproducts.cpp LIBS vaktest_nsmain vaktest_support LABELS e2e
  TIMEOUT 300)
add_dependencies(clients_e2e_nephproducts vak2 vak2.neph_bufferlogger vak2.rt_airquality)
