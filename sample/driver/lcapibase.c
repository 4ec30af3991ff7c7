/* Prebuilt part of the sample driver (fixture, not a real driver). */
int lcapi_base_version(void)
{
    return 1;
}
