#include "tree/tree.h"

#include "tree/chain_ahead.h"
#include "write/writer.h"

std::int64_t refused_node = kAbove;

Counted Insert(TREE** root, std::int32_t x) {
    TREE** link = root;
    while (TREE* n = *link) {
        if (x < n->zn) {
            link = &n->left;
        } else if (x > n->zn) {
            link = &n->right;
        } else {
            if (n->kol == kMaxCount) return Counted::count_full;
            ++n->kol;
            return Counted::yes;
        }
    }
    TREE* const newel = NewNode(x);
    if (newel == nullptr) return Counted::no_memory;
    *link = newel;
    return Counted::yes;
}

// In-order walk without recursion and without memory of its own: on the way
// down, the link just followed is turned to point back at the parent, and on
// the way up it is restored. A node's value tells which of its parent's links
// the walk came up through.
void Mas(TREE* root, Writer& out) {
    TREE* parent = nullptr;
    TREE* cur = root;
    chain_ahead::RightSpine ahead;
    for (;;) {
        for (;;) {
            // cur was reached from the left of parent (which had to wait
            // for it), so parent's right child, prefetched one step earlier,
            // has most likely arrived too: prefetch its children, so that the
            // walk finds them there when it gets to them.
            if (parent != nullptr && cur->zn < parent->zn && parent->right != nullptr) {
                __builtin_prefetch(parent->right->left);
                __builtin_prefetch(parent->right->right);
            }
            if (cur->left == nullptr) break;
            // The right subtree comes after the left one; start loading it
            // now, while the left one's cache misses are being waited for.
            __builtin_prefetch(cur->right);
            TREE* next = cur->left;
            cur->left = parent;
            parent = cur;
            cur = next;
        }
        for (;;) {
            PutLine(out, cur->zn, cur->kol);
            if (cur->right != nullptr) {
                TREE* next = cur->right;
                cur->right = parent;
                parent = cur;
                cur = next;
                if (next->left != nullptr) ahead.Entered(next);
                break;
            }
            // cur's subtree is listed: climb to the first ancestor reached
            // from its left, which comes next.
            for (;;) {
                if (parent == nullptr) return;
                TREE* up = parent;
                if (cur->zn < up->zn) {
                    parent = up->left;
                    up->left = cur;
                    cur = up;
                    break;
                }
                parent = up->right;
                up->right = cur;
                cur = up;
            }
        }
    }
}

// Post-order walk, right subtree first, with the same borrowed links as Mas.
// A link that led to a released subtree is set to null before its node goes.
TREE* DestroyTreePlus(TREE* root) {
    if (root == nullptr) return nullptr;
    TREE* parent = nullptr;
    TREE* cur = root;
    chain_ahead::Ancestors ahead;
    for (;;) {
        for (;;) {
            // As in Mas, with the sides swapped: reached from the right of
            // parent, cur's sibling on the left was prefetched a step ago.
            if (parent != nullptr && cur->zn > parent->zn && parent->left != nullptr) {
                __builtin_prefetch(parent->left->right);
                __builtin_prefetch(parent->left->left);
            }
            TREE* next;
            if (cur->right != nullptr) {
                __builtin_prefetch(cur->left);  // next after the right subtree
                next = cur->right;
                cur->right = parent;
            } else if (cur->left != nullptr) {
                next = cur->left;
                cur->left = parent;
            } else {
                break;
            }
            parent = cur;
            cur = next;
        }
        // cur has no subtrees left: release it and climb until an ancestor
        // still has a left subtree to release.
        for (;;) {
            const std::int32_t gone = cur->zn;
            delete cur;
            if (parent == nullptr) return nullptr;
            TREE* up = parent;
            if (gone > up->zn) {
                parent = up->right;
                up->right = nullptr;
                if (up->left != nullptr) {
                    ahead.Climbed(up, parent);
                    cur = up->left;
                    up->left = parent;
                    parent = up;
                    break;
                }
            } else {
                parent = up->left;
                up->left = nullptr;
            }
            cur = up;
        }
    }
}
