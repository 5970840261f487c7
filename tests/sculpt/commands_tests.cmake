# The sculpt command protocol: runner, readers, reference, document and
# transform commands.
vorlik_test(test_sculpt_commands
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/command_runner_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/document_commands_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/transform_commands_test.cpp
  DEPS vorlik_sculpt)
