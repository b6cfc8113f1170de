// A host with a SIGUSR1 handler of its own: loads the plugin, has it create
// and release an API object, closes it, then raises SIGUSR1, which its own
// handler must take.
//   plugin_host <plugin> <flow folder>
#include <dlfcn.h>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

volatile sig_atomic_t g_bHandled = 0;

void OnSigusr1(int)
{
	g_bHandled = 1;
}

}

int main(int argc, char **argv)
{
	if (argc != 3) {
		fprintf(stderr, "usage: plugin_host <plugin> <flow folder>\n");
		return 2;
	}
	struct sigaction own;
	memset(&own, 0, sizeof(own));
	own.sa_handler = OnSigusr1;
	sigemptyset(&own.sa_mask);
	sigaction(SIGUSR1, &own, nullptr);

	void *pPlugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
	if (pPlugin == nullptr) {
		fprintf(stderr, "dlopen: %s\n", dlerror());
		return 1;
	}
	typedef int (*UseFunc)(const char *);
	UseFunc use = reinterpret_cast<UseFunc>(dlsym(pPlugin, "pelko_plugin_use"));
	if (use == nullptr || use(argv[2]) != 0) {
		fprintf(stderr, "the plugin could not create an API object\n");
		return 1;
	}
	dlclose(pPlugin);
	if (dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD) != nullptr) {
		fprintf(stderr, "the plugin stayed loaded after dlclose\n");
		return 1;
	}
	raise(SIGUSR1);
	if (!g_bHandled) {
		fprintf(stderr, "the host's SIGUSR1 handler did not run\n");
		return 1;
	}
	puts("plugin: the host's SIGUSR1 handler ran after the plugin was closed");
	return 0;
}
