// Linked with every object of the program and the PC core alone: the link fails if the
// program needs a symbol of the host PC or of the test PC.
int main() {
    return 0;
}
