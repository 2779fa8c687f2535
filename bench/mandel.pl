use strict;
use warnings;

sub mandel {
    my ($w, $h, $max_iter) = @_;
    my ($total, $check) = (0, 0.0);
    for my $y (0 .. $h - 1) {
        my $ci = -1.2 + 2.4 * $y / $h;
        for my $x (0 .. $w - 1) {
            my $cr = -2.1 + 3.0 * $x / $w;
            my ($zr, $zi, $i) = (0.0, 0.0, 0);
            my ($zr2, $zi2);
            while ($i < $max_iter) {
                $zr2 = $zr * $zr;
                $zi2 = $zi * $zi;
                last if $zr2 + $zi2 > 4.0;
                $zi = 2.0 * $zr * $zi + $ci;
                $zr = $zr2 - $zi2 + $cr;
                $i++;
            }
            $total += $i;
            $check = $check + $zr2 + $zi2;
        }
    }
    return sprintf("%d %.6f", $total, $check);
}

print mandel(320, 240, 150), "\n";
