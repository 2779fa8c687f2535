use strict;
use warnings;
use Math::BigInt;

sub factorial {
    my ($n) = @_;
    my $f = Math::BigInt->new(1);
    for my $i (2 .. $n) {
        $f = $f * $i;
    }
    return $f;
}

sub fibonacci {
    my ($n) = @_;
    my ($a, $b) = (Math::BigInt->new(0), Math::BigInt->new(1));
    for (1 .. $n) {
        ($a, $b) = ($b, $a + $b);
    }
    return $a;
}

sub digits {
    my ($n) = @_;
    my $s = "$n";
    my $sum = 0;
    $sum += $_ for split //, $s;
    return length($s) . ":$sum";
}

my $f = factorial(5000);
my $g = fibonacci(30000);
print digits($f), " ", digits($g), " ", digits($f * $g), "\n";
