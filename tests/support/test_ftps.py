#!/ usr / bin / python3
"""A loopback FTPS server for the tests: explicit TLS required on the control and the data
channels, passive mode, one account with read access to a folder.

Usage: test_ftps.py ROOT CERT KEY USER PASSWORD
Prints "PORT <n>" once it listens on 127.0.0.1, then serves until it is ended.
"""
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer


class DataChannel(TLS_DTPHandler):
#The data channel is opened before RETR; a client that starts TLS on it at once makes
#it readable while no transfer is set, and the stock handler closes such a channel.
#It must stay open while the TLS accept runs.
    def readable(self):
        if self._ssl_accepting or self._ssl_want_read:
            return True
        return super().readable()


def main():
    root, cert, key, user, password = sys.argv[1:6]
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elr")
    handler = TLS_FTPHandler
    handler.certfile = cert
    handler.keyfile = key
    handler.authorizer = authorizer
    handler.dtp_handler = DataChannel
    handler.tls_control_required = True
    handler.tls_data_required = True
    handler.passive_ports = None
    handler.banner = "tessolde test server"
    server = FTPServer(("127.0.0.1", 0), handler)
    print("PORT %d" % server.socket.getsockname()[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
