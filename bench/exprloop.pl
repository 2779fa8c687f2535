use strict;
use warnings;

sub braced {
    my ($n) = @_;
    my $total = 0;
    for my $i (0 .. $n - 1) {
        $total = ($total + $i * 3 - 1) % 1000003 + (2 ** 4);
    }
    return $total;
}

sub unbraced {
    my ($n) = @_;
    my $total = 0;
    for my $i (0 .. $n - 1) {
        $total = eval "($total + $i * 3 - 1) % 1000003 + (2 ** 4)";
    }
    return $total;
}

print braced(1000000), " ", unbraced(100000), "\n";
