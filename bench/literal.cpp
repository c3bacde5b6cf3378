// Baseline: the counting tree written the plain way — scanf("%d") a value,
// recursive walks, printf a line. Same tree, same listing as tally.
#include <cstdio>
#include <cstdlib>

// Smaller values hang on the left and larger ones on the right, so each zn has one node, and kol
// counts its occurrences.
typedef struct tT {
    int zn;
    int kol;
    struct tT* left;
    struct tT* right;
} TREE;

// Takes the address of the link rather than the node, so an empty root and an empty child are
// filled by the same assignment. For 5, 3, 5 the last 5 meets zn == 5 and raises kol to 2.
static void Insert(TREE** root, int x) {
    if (*root == NULL) {
        TREE* newel = static_cast<TREE*>(std::malloc(sizeof(TREE)));
        newel->zn = x;
        newel->kol = 1;
        newel->right = NULL;
        newel->left = NULL;
        *root = newel;
    } else if (x < (*root)->zn) {
        Insert(&(*root)->left, x);
    } else if (x > (*root)->zn) {
        Insert(&(*root)->right, x);
    } else {
        (*root)->kol++;
    }
}

// root must not be null, as it is read before any test; main and the recursive calls check first.
static void Mas(TREE* root) {
    if (root->left) Mas(root->left);
    std::printf("%d %d\n", root->zn, root->kol);
    if (root->right) Mas(root->right);
}

static TREE* DestroyTreePlus(TREE* root) {
    if (root == NULL) return NULL;
    if (root->right) root->right = DestroyTreePlus(root->right);
    if (root->left) root->left = DestroyTreePlus(root->left);
    std::free(root);
    return NULL;
}

int main() {
    TREE* mtree = NULL;
    int n = 0;
    // End of input or text that is not a number ends the list just as a 0 does.
    if (std::scanf("%d", &n) != 1) n = 0;
    while (n != 0) {
        Insert(&mtree, n);
        if (std::scanf("%d", &n) != 1) n = 0;
    }
    if (mtree) Mas(mtree);
    if (mtree) mtree = DestroyTreePlus(mtree);
    return 0;
}
