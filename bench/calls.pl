use strict;
use warnings;

sub scale {
    my ($x, $factor) = @_;
    $factor //= 3;
    return $x * $factor;
}

sub total {
    my $sum = 0;
    $sum += $_ for @_;
    return $sum;
}

sub pick {
    my ($p, $q, @rest) = @_;
    return $p > $q ? $p : $q + @rest;
}

sub run {
    my ($n) = @_;
    my $acc = 0;
    for my $i (0 .. $n - 1) {
        $acc += scale($i);
        $acc += scale($i, 2);
        $acc += total($i, 1, 2);
        $acc += pick($i, 7, "x", "y");
        $acc = $acc % 1000000007;
    }
    return $acc;
}

print run(500000), "\n";
