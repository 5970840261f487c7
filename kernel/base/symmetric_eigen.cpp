/*
 * Rotates a working copy of the matrix until its off-diagonal entries are negligible, gathering
 * the same rotations in v, then reads eigenvalues off the diagonal and eigenvectors off the
 * columns of v, smallest eigenvalue first.
 */
#include "kernel/base/symmetric_eigen.h"

#include <algorithm>
#include <cmath>

namespace gw {

void symmetricEigen3(const double m[3][3], double values[3], Vector3 vectors[3]) {
    double a[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) a[r][c] = m[r][c];
    double v[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};  // columns: eigenvectors
    for (int sweep = 0; sweep < 64; ++sweep) {
        const double off = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
        const double diag = a[0][0] * a[0][0] + a[1][1] * a[1][1] + a[2][2] * a[2][2];
        // The test is relative to the diagonal, so the matrix's scale does not matter. Negated, it
        // also stops on NaN and on a zero matrix.
        if (!(off > 1e-40 * diag)) break;
        for (int p = 0; p < 2; ++p)
            for (int q = p + 1; q < 3; ++q) {
                if (a[p][q] == 0) continue;
                // The rotation in the (p, q) plane that zeroes a[p][q].
                const double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
                // Taking the smaller root keeps the turn within 45 degrees. With diagonal entries
                // 2 and 2 and a[p][q] = 1, theta is 0 and t is 1, which leaves 1 and 3 on the
                // diagonal.
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), s = t * c;
                for (int k = 0; k < 3; ++k) {
                    const double akp = a[k][p], akq = a[k][q];
                    a[k][p] = c * akp - s * akq;
                    a[k][q] = s * akp + c * akq;
                }
                // The row pass must read what the column pass wrote; together they keep a
                // symmetric.
                for (int k = 0; k < 3; ++k) {
                    const double apk = a[p][k], aqk = a[q][k];
                    a[p][k] = c * apk - s * aqk;
                    a[q][k] = s * apk + c * aqk;
                }
                for (int k = 0; k < 3; ++k) {
                    const double vkp = v[k][p], vkq = v[k][q];
                    v[k][p] = c * vkp - s * vkq;
                    v[k][q] = s * vkp + c * vkq;
                }
            }
    }
    int order[3] = {0, 1, 2};
    // Equal eigenvalues fall back to index order, so the result is repeatable.
    std::sort(order, order + 3, [&](int i, int j) { return a[i][i] < a[j][j] || (a[i][i] == a[j][j] && i < j); });
    for (int i = 0; i < 3; ++i) {
        const int k = order[i];
        values[i] = a[k][k];
        vectors[i] = {v[0][k], v[1][k], v[2][k]};
    }
}

}  // namespace gw
