// One of the program's own libraries, named like a folder of the tree.
int OWN_LIBRARY() { return 1; }
