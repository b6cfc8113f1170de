// The project's standard is the one it compiles with: the imported target
// asks for no newer one.
static_assert(__cplusplus == 201402L, "the project is compiled as C++14");
