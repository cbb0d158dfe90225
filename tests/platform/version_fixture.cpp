// A program that does nothing: the window test reads the version resource of its file.
int main() {
    return 0;
}
