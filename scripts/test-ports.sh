# Sourced by the scripts that start servers for tests and benchmarks.
#
# quor_free_port_pair: a port whose neighbour is free too (Hotline clients
# transfer files on the port after the server's), both from 20000-31999:
# below the ephemeral range, where no outgoing connection takes one
# between the pick and the server's bind.
quor_free_port_pair() {
    perl -MIO::Socket::INET -e 'for (1 .. 1000) { my $p = 20000 + int(rand(11999));
        my @held = map { IO::Socket::INET->new(Listen => 1, LocalAddr => "127.0.0.1:$_") } $p, $p + 1;
        if ($held[0] && $held[1]) { print $p; exit 0 } } exit 1'
}
