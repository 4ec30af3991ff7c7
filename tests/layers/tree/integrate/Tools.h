// Fixture: the top floor, reached with angle brackets.
  #  include <app/Order.h>
#include <wx/string.h>
