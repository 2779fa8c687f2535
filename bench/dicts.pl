use strict;
use warnings;

sub fill {
    my ($n) = @_;
    my %d;
    for my $i (0 .. $n - 1) {
        $d{"key" . ($i * 7919) % $n} = $i;
    }
    my $sum = 0;
    for (my $i = 0; $i < $n; $i += 3) {
        $sum += $d{"key$i"};
    }
    for (my $i = 0; $i < $n; $i += 2) {
        $d{"key$i"} += 5;
    }
    for (my $i = 0; $i < $n; $i += 5) {
        delete $d{"key$i"};
    }
    $sum += $_ for values %d;
    return scalar(keys %d) . " $sum";
}

print fill(200000), " ", fill(200000), "\n";
