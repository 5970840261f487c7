// Jeweller's rules of thumb: the carat weight of a diamond from its
// dimensions, and ring sizes as inner diameters.
#pragma once

#include <string_view>

namespace gw {

// Estimated carats of one diamond of the given cut key from its length, width
// and depth in mm. The key is compared exactly (lower-case keys such as
// "round", "emerald"); an empty key counts as "round" and an unknown one
// takes the general L x W x D x 0.0061. Multiply by gemWeightRatio for other
// gem kinds.
double estimateCarats(std::string_view cut, double length, double width, double depth);

// Inner diameter in mm of a US ring size (fractional sizes on the same line).
double ringInnerDiameterUS(double size);

// Inner diameter in mm of an EU ring size, which is the inner circumference.
double ringInnerDiameterEU(double size);

// Inner diameter in mm of a UK ring size: a letter A-Z (any case) with an
// optional half written "1/2" or ".5"; 0 when the text is not a size.
double ringInnerDiameterUK(std::string_view size);

}  // namespace gw
