use strict;
use warnings;

sub run {
    my ($n) = @_;
    my ($len, $ints, $fracs, $is_int, $is_double) = (0, 0, 0, 0, 0);
    for my $i (1 .. $n) {
        my $v = ($i * 7919) % 100003;
        my $f = $v / 7.0;
        my $line = sprintf("%d|%x|%.3f|%.4e|k%d", $v, $v, $f, $f * 1000, $v);
        $len += length($line);
        my ($dec, $hex, $fix, $exp, $tag) = $line =~ /^(\d+)\|([0-9a-f]+)\|([^|]+)\|([^|]+)\|k(\d+)$/;
        $ints += $dec + hex($hex) + $tag;
        $fracs += int($fix * 1000 + 0.5) + int($exp + 0.5);
        for my $field (split /\|/, $line) {
            $is_int++ if $field =~ /^[-+]?\d+$/;
            $is_double++ if $field =~ /^[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?$/;
        }
    }
    return "$len $ints $fracs $is_int $is_double";
}

print run(100000), "\n";
