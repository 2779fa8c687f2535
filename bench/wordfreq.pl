use strict;
use warnings;

sub make_text {
    my ($n) = @_;
    my $x = 12345;
    my @words;
    for (1 .. $n) {
        $x = ($x * 1103515245 + 12345) % 2147483648;
        my $k = ($x >> 12) % 2000;
        push @words, "w" . int($k * $k / 2000);
    }
    return join " ", @words;
}

my %counts;
$counts{$_}++ for split / /, make_text(500000);
my @ranked = sort { $counts{$b} <=> $counts{$a} || $a cmp $b } keys %counts;
print scalar(keys %counts), " ",
    join(" ", map { "$_ $counts{$_}" } @ranked[0 .. 9]), "\n";
