// A host that loads two plugins, each with its own copy of the library, has
// each create an API object (the first plugin first), then releases and
// closes them in the order given. Afterwards the SIGUSR1 action in place is
// the host's own: its handler, which then takes a raised SIGUSR1, or the
// default action when it set none.
//   plugin_host <plugin> <other plugin> <flow folder> <order: 12 or 21> <handler: own or none>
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

typedef int (*CreateFunc)(const char *);
typedef void (*ReleaseFunc)();

struct Plugin {
	const char *path;
	void *handle;
};

bool Load(Plugin &plugin, const char *pszFlowPath)
{
	plugin.handle = dlopen(plugin.path, RTLD_NOW | RTLD_LOCAL);
	if (plugin.handle == nullptr) {
		fprintf(stderr, "dlopen: %s\n", dlerror());
		return false;
	}
	CreateFunc create = reinterpret_cast<CreateFunc>(dlsym(plugin.handle, "pelko_plugin_create"));
	if (create == nullptr || create(pszFlowPath) != 0) {
		fprintf(stderr, "%s could not create an API object\n", plugin.path);
		return false;
	}
	return true;
}

bool ReleaseAndClose(Plugin &plugin)
{
	ReleaseFunc release = reinterpret_cast<ReleaseFunc>(dlsym(plugin.handle, "pelko_plugin_release"));
	if (release == nullptr) {
		fprintf(stderr, "%s has no release function\n", plugin.path);
		return false;
	}
	release();
	dlclose(plugin.handle);
	if (dlopen(plugin.path, RTLD_NOW | RTLD_NOLOAD) != nullptr) {
		fprintf(stderr, "%s stayed loaded after dlclose\n", plugin.path);
		return false;
	}
	return true;
}

}

int main(int argc, char **argv)
{
	if (argc != 6 || (strcmp(argv[4], "12") != 0 && strcmp(argv[4], "21") != 0) ||
		(strcmp(argv[5], "own") != 0 && strcmp(argv[5], "none") != 0)) {
		fprintf(stderr, "usage: plugin_host <plugin> <other plugin> <flow folder> <12|21> <own|none>\n");
		return 2;
	}
	bool bOwn = strcmp(argv[5], "own") == 0;
	if (bOwn) {
		struct sigaction own;
		memset(&own, 0, sizeof(own));
		own.sa_handler = OnSigusr1;
		sigemptyset(&own.sa_mask);
		sigaction(SIGUSR1, &own, nullptr);
	}

	Plugin plugins[2] = {{argv[1], nullptr}, {argv[2], nullptr}};
	if (!Load(plugins[0], argv[3]) || !Load(plugins[1], argv[3]))
		return 1;
	int first = argv[4][0] - '1';
	if (!ReleaseAndClose(plugins[first]) || !ReleaseAndClose(plugins[1 - first]))
		return 1;

	struct sigaction current;
	sigaction(SIGUSR1, nullptr, &current);
	void (*expected)(int) = bOwn ? OnSigusr1 : SIG_DFL;
	if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != expected) {
		fprintf(stderr, "after release order %s the SIGUSR1 action is not the host's %s\n", argv[4],
			bOwn ? "handler" : "default action");
		return 1;
	}
	if (bOwn) {
		raise(SIGUSR1);
		if (!g_bHandled) {
			fprintf(stderr, "the host's SIGUSR1 handler did not run\n");
			return 1;
		}
	}
	printf("plugins: released in order %s, the host's %s in place\n", argv[4], bOwn ? "handler" : "default action");
	return 0;
}
