// The plain scan converter, written as the method is defined (see Raster.cpp): a
// linked active list with new edges at its head, re-sorted by neighbour swaps when
// edges were added or crossed, and spans added column by column into W + 1 counters.
// It is the reference the fast converter is tested against, byte for byte.
#include "path/EdgeTable.h"

#include "image/Fixed16.h"
#include "image/Planes.h"

#include <cstdlib>

namespace pathint {

// Walks the rows top to bottom, sampling each on L sub-scanlines S apart. The edges must be sorted
// by y0 so the cursor can stop at the first edge that starts below y. It writes each edge's next,
// x and dx fields in place, which is why edges is not const. It returns false only when the
// counters cannot be allocated.
bool ScanReference(PathEdge* edges, size_t count, ScanTarget const& t)
{
    const ScanTables tab(t.level);
    const int L = t.level, S = tab.spacing;
    const int W = t.right - t.left;
    int* counters = static_cast<int*>(std::malloc((static_cast<size_t>(W) + 1) * sizeof(int)));
    if (!counters)
        return false;
    FillBytes(reinterpret_cast<unsigned char*>(counters), 0, static_cast<unsigned>(W) * 4);
    const int leftFix = fix16::FromInt(t.left), rightFix = fix16::FromInt(t.right);

    size_t cursor = 0;
    // Edges ending at or above the rectangle's top can never become active, so they are passed
    // over once here.
    while (cursor < count && edges[cursor].y1 <= fix16::FromInt(t.top))
        ++cursor;
    PathEdge* head = nullptr;
    bool needsSort = false;
    unsigned char* row = t.plane.data;

    for (int r = t.top; r < t.bottom; ++r) {
        if (t.nonZero)
            FillBytes(reinterpret_cast<unsigned char*>(counters), 0, static_cast<unsigned>(W) * 4);
        int y = fix16::FromInt(r);
        for (int k = 0; k < L; ++k) {
            while (cursor < count) {
                PathEdge* e = &edges[cursor];
                if (e->y1 <= y) {
                    ++cursor;
                    continue;
                }
                if (e->y0 > y)
                    break;
                // Pushing onto the head puts the last activated edge first, the list order the
                // fast converter reproduces.
                e->next = head;
                head = e;
                InitEdge(*e, y, L, e->x, e->dx);
                needsSort = true;
                ++cursor;
            }
            // Each pass swaps neighbours only on strictly greater x, so edges with equal x keep
            // their list order. Passes repeat until one makes no swap.
            if (needsSort && head && head->next) {
                bool swapped;
                do {
                    swapped = false;
                    for (PathEdge** link = &head; (*link)->next; link = &(*link)->next) {
                        PathEdge* a = *link;
                        PathEdge* b = a->next;
                        if (a->x > b->x) {
                            a->next = b->next;
                            b->next = a;
                            *link = b;
                            swapped = true;
                        }
                    }
                } while (swapped);
            }
            // Example with L = 4 and left = 0: a span from 2.5 to 4.0 pixels gives pg = 2 and pf =
            // 4. Column 2 gains w[8] = 2, and column 3 gains 4. Column 4 gains 4 and then loses
            // w[0] = 4, so it nets 0.
            auto span = [&](int g, int f) {
                if (g < leftFix)
                    g = leftFix;
                if (f > rightFix)
                    f = rightFix;
                if (g >= f)
                    return;
                int pg = fix16::Floor(g) - t.left, pf = fix16::Floor(f) - t.left;
                counters[pg] += tab.weight[fix16::Sixteenths(g)];
                for (int c = pg + 1; c <= pf; ++c)
                    counters[c] += L;
                counters[pf] -= tab.weight[fix16::Sixteenths(f)];
            };
            if (t.nonZero) {
                int winding = 0;
                int g = 0;
                for (PathEdge* e = head; e; e = e->next) {
                    if (winding == 0)
                        g = e->x;
                    winding += e->dir;
                    if (winding == 0)
                        span(g, e->x);
                }
            } else {
                // Edges pair up 1-2, 3-4 and so on; a lone last edge fails the e->next test and
                // forms no span.
                for (PathEdge* e = head; e && e->next; e = e->next->next)
                    span(e->x, e->next->x);
            }
            // Edges whose y1 is reached by the next sub-scanline are unlinked before the survivors
            // advance.
            for (PathEdge** link = &head; *link;) {
                if ((*link)->y1 <= y + S)
                    *link = (*link)->next;
                else
                    link = &(*link)->next;
            }
            needsSort = false;
            // Each x advances by its truncated dx with wrapping; any pair that falls out of order
            // marks the list for re-sorting.
            for (PathEdge *e = head, *prev = nullptr; e; prev = e, e = e->next) {
                e->x = WrapAdd(e->x, e->dx);
                if (prev && e->x < prev->x)
                    needsSort = true;
            }
            y += S;
        }
        // The counters are turned into coverage in place, and one byte of each 4-byte counter is
        // copied to the row. The buffer is cleared again at the top of the next row.
        if (t.nonZero) {
            for (int i = 0; i < W; ++i)
                counters[i] = tab.cover[counters[i]];
            CopyPlane8(row, t.plane.step, 0, reinterpret_cast<unsigned char const*>(counters), 4, 0,
                       static_cast<unsigned>(W), 1);
        } else {
            // Each counter is written and then zeroed here, so the even-odd rule needs no clearing
            // at the row's start.
            unsigned char* out = row;
            for (int i = 0; i < W; ++i, out += t.plane.step) {
                *out = tab.cover[counters[i]];
                counters[i] = 0;
            }
        }
        row += t.plane.rowStride;
    }
    std::free(counters);
    return true;
}

} // namespace pathint
