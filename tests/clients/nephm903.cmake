# The M903 client: unit tables of its report parsing, and the client with
# the server, the serial daemon and the simulator.
vak_add_gtest(clients_test_m903report SOURCES ${CMAKE_CURRENT_LIST_DIR}/unit_m903report.cpp
  LIBS m903report LABELS unit)
vak_add_gtest(clients_e2e_nephm903 SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2e_nephm903.cpp LIBS vaktest_nsmain
  vaktest_support LABELS e2e SLOW_CASES TIMEOUT 300)
add_dependencies(clients_e2e_nephm903 vak2 vak2.seriald vak2.nephM903)
