// The vector row kernels of the back buffer's raster paths, written once
// over a lane form L and included by XBackBufferRaster.cpp once for each
// form, inside a region compiled for that form's instructions. Every lane
// repeats the plain per-pixel expressions in their order.

// One channel of BlendByte on every lane, at bit S of the words.
template <int S>
inline L::I BlendChannel(L::I s, L::I d, L::D a, L::D rest)
{
    const auto ff = L::SetI(0xFF);
    const auto v = L::FromI(L::AndI(L::Shr<S>(s), ff)), dv = L::FromI(L::AndI(L::Shr<S>(d), ff));
    const auto part = L::TruncD(L::Mul(v, a));
    return L::Shl<S>(L::TruncI(L::Add(part, L::Mul(dv, rest))));
}

// (255 - m) / 255.0 of every lane, correctly rounded as the division gives
// it, without a division: q = k r with r the rounded 1/255 is within an ulp
// of k / 255, the fused residual k - 255 q is exact, and q + (k - 255 q) r
// rounds to k / 255 because no quotient k / 255 (0 < k < 255) lies nearer
// than 1/510 of an ulp to a midpoint of two doubles (255 is odd), far beyond
// the error of the correction; 0 and 1 come out exact. (A division costs
// more, and so does a gather from the table on processors that guard gathers
// in microcode.)
inline L::D Opacity(L::I m)
{
    constexpr double kInverse = 1 / 255.0;
    const auto k = L::FromI(L::SubI(L::SetI(255), m));
    const auto q = L::Mul(k, L::Set(kInverse));
    return L::MulAdd(L::NegMulAdd(q, L::Set(255.0), k), L::Set(kInverse), q);
}

// The colours `s` (0x00RRGGBB) under the mask bytes `m` over the words `d`.
inline L::I BlendLanes(L::I s, L::I m, L::I d)
{
    const auto a = Opacity(m);
    const auto rest = L::Sub(L::Set(1.0), a);
    return L::OrI(L::OrI(BlendChannel<16>(s, d, a, rest), BlendChannel<8>(s, d, a, rest)),
                  BlendChannel<0>(s, d, a, rest));
}

inline void BlendWords(uint32_t* dst, const uint32_t* src, int n) noexcept
{
    for (int i = 0; i < n; i += L::N) {
        const int k = std::min(L::N, n - i);
        const auto s = L::Load(src + i, k), d = L::Load(dst + i, k);
        const auto out = BlendLanes(L::AndI(s, L::SetI(0xFFFFFF)), L::Shr<24>(s), d);
        L::Store(dst + i, L::First(k), out);
    }
}

// n pixels of a 24-bit row and their mask bytes, one source pixel for each
// destination word; the last few through the words' kernel.
inline void BlendRun24(uint32_t* dst, const uint8_t* src, const uint8_t* mask, int n) noexcept
{
    int i = 0;
    for (; i + L::N <= n; i += L::N) {
        const auto out = BlendLanes(L::Load24(src + 3 * static_cast<size_t>(i)), L::LoadBytes(mask + i),
                                       L::Load(dst + i, L::N));
        L::Store(dst + i, L::First(L::N), out);
    }
    if (i < n) {
        uint32_t words[L::N];
        for (int k = 0; i + k < n; ++k) {
            const uint8_t* q = src + 3 * static_cast<size_t>(i + k);
            words[k] = q[0] | (uint32_t(q[1]) << 8) | (uint32_t(q[2]) << 16) | (uint32_t(mask[i + k]) << 24);
        }
        BlendWords(dst + i, words, n - i);
    }
}

// One channel of the bilinear sample (and the blend) on every lane.
template <int S>
inline L::I TurnedChannel(const L::I (&w)[4], L::D fx, L::D fy, L::I dst,
                                   bool bBlend, L::D a, L::D rest)
{
    const auto ff = L::SetI(0xFF);
    auto ch = [&](L::I v) { return L::FromI(L::AndI(L::Shr<S>(v), ff)); };
    const auto c00 = ch(w[0]), c10 = ch(w[1]), c01 = ch(w[2]), c11 = ch(w[3]);
    // c00 + (c10 - c00) fx + (c01 - c00) fy + (c11 - c01 - c10 + c00) fx fy, in that order.
    const auto v = L::Add(L::Add(L::Add(c00, L::Mul(L::Sub(c10, c00), fx)), L::Mul(L::Sub(c01, c00), fy)),
                          L::Mul(L::Mul(L::Add(L::Sub(L::Sub(c11, c01), c10), c00), fx), fy));
    if (!bBlend)
        return L::Shl<S>(L::TruncI(v));
    const auto part = L::TruncD(L::Mul(v, a));
    return L::Shl<S>(L::TruncI(L::Add(part, L::Mul(ch(dst), rest))));
}

// The source position of every lane as the plain rule computes it, the
// source cells read lane by lane (gathers cost more where microcode guards
// them), the sample and blend on all lanes at once.
inline void TurnedRow(const BackBufferRaster::tagTurnedPicture& p, int y, uint32_t* row, int xBegin,
                            int xEnd) noexcept
{
    using I = L::I;
    constexpr int N = L::N;
    const auto c0 = L::Set(p.c[0]), c1y = L::Set(p.c[1] * y), c2 = L::Set(p.c[2]);
    const auto d0 = L::Set(p.d[0]), d1y = L::Set(p.d[1] * y), d2 = L::Set(p.d[2]);
    const auto x0 = L::Set(p.x0), y1 = L::Set(p.y1), spanX = L::Set(p.x1 - p.x0), spanY = L::Set(p.y0 - p.y1);
    const auto w1 = L::Set(p.nSrcW - 1), h1 = L::Set(p.nSrcH - 1), w = L::Set(p.nSrcW), h = L::Set(p.nSrcH);
    const auto zero = L::Set(0);
    const bool bFlatX = p.x0 == p.x1, bFlatY = p.y0 == p.y1, bMasked = p.bBinary || p.bBlend;
    const size_t nImageBytes = p.nStride * static_cast<size_t>(p.nSrcH);
    const I stride = L::SetI(static_cast<int>(p.nStride)), maskStride = L::SetI(static_cast<int>(p.nMaskStride));
    const I lastCol = L::SetI(p.nSrcW - 1), lastRow = L::SetI(p.nSrcH - 1), oneI = L::SetI(1), zeroI = L::SetI(0);
    alignas(64) int32_t top[N], bottom[N], maskAt[N], masks[N];
    alignas(64) uint64_t cells0[N], cells1[N];
    for (int x = xBegin; x < xEnd; x += N) {
        const int k = std::min(N, xEnd - x);
        const auto xs = L::Iota(x);
        const auto X = L::Add(L::Add(L::Mul(c0, xs), c1y), c2);
        const auto Y = L::Add(L::Add(L::Mul(d0, xs), d1y), d2);
        const auto sx = bFlatX ? zero : L::Div(L::Mul(w1, L::Sub(X, x0)), spanX);
        const auto sy = bFlatY ? h1 : L::Div(L::Mul(h1, L::Sub(Y, y1)), spanY);
        auto on = L::And(L::And(L::And(L::GE(sx, zero), L::LT(sx, w)), L::And(L::GE(sy, zero), L::LT(sy, h))),
                         L::First(k));
        if (!L::Any(on))
            continue;
        const I ix = L::Select(on, L::TruncI(sx), zeroI), iy = L::Select(on, L::TruncI(sy), zeroI);
        I m = zeroI;
        if (bMasked) {
            L::StoreI(maskAt, L::AddI(L::MulI(iy, maskStride), ix));
            for (int j = 0; j < N; ++j)
                masks[j] = p.pMask[maskAt[j]];
            m = L::LoadI(masks);
            if (p.bBinary) {
                on = L::And(on, L::IsZero(m));
                if (!L::Any(on))
                    continue;
            }
        }
        const I ix1 = L::MinI(L::AddI(ix, oneI), lastCol), iy1 = L::MinI(L::AddI(iy, oneI), lastRow);
        const auto fx = L::Sub(sx, L::FromI(ix)), fy = L::Sub(sy, L::FromI(iy));
        // The cells (ix, iy) and (ix + 1, iy) in eight bytes, the same below.
        const I col = L::AddI(L::AddI(ix, ix), ix);
        L::StoreI(top, L::AddI(L::MulI(iy, stride), col));
        L::StoreI(bottom, L::AddI(L::MulI(iy1, stride), col));
        for (int j = 0; j < N; ++j) {
            cells0[j] = Read8(p.pImage, static_cast<size_t>(top[j]), nImageBytes);
            cells1[j] = Read8(p.pImage, static_cast<size_t>(bottom[j]), nImageBytes);
        }
        const I w00 = L::Low24(cells0), w01 = L::Low24(cells1);
        // At the last column the right-hand cell is the cell itself.
        const I words[4] = {w00, L::SelectEq(ix1, ix, w00, L::High24(cells0)), w01,
                            L::SelectEq(ix1, ix, w01, L::High24(cells1))};
        const I dst = L::Load(row + x, k);
        auto a = zero, rest = zero;
        if (p.bBlend) {
            a = Opacity(m);
            rest = L::Sub(L::Set(1.0), a);
        }
        const I out = L::OrI(L::OrI(TurnedChannel<16>(words, fx, fy, dst, p.bBlend, a, rest),
                                    TurnedChannel<8>(words, fx, fy, dst, p.bBlend, a, rest)),
                             TurnedChannel<0>(words, fx, fy, dst, p.bBlend, a, rest));
        L::Store(row + x, on, out);
    }
}
