// Placeholder until the application object is written.
#include <wx/app.h>
#include <wx/init.h>

int main(int argc, char** argv)
{
    wxInitializer init(argc, argv);
    return 0;
}
