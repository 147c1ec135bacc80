// The serial port driver: free routines over the process-wide table of ports 1 to 4. None of them
// throws; each reports failure through the error text that the caller passes in (empty: success).
// In the FTP link kind (ModoConexion "S") the routines marked so return at once without error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/serial.h"

// One row of the port table.
struct TPuertoCom {
    platform::serial::Port Dispositivo;  // closed: no device
    platform::serial::DCB Dcb{};
    platform::serial::COMMTIMEOUTS TiempoEspera{};
    platform::serial::COMSTAT Estado{};     // refreshed by BorrarErrorPuerto; cbInQue sizes LeerPuerto
    std::int32_t ColaEntrada = 4096;
    std::int32_t ColaSalida = 2048;
    std::uint32_t LineasModem = 0;          // last modem status: 0x10 CTS, 0x80 RLSD; 0 while closed
    std::string TextoLeido;                 // bytes of the last LeerPuerto
};

inline constexpr int kPrimerPuerto = 1;
inline constexpr int kUltimoPuerto = 4;

// The row of port n, or nullptr when n is not one of 1 to 4.
TPuertoCom* PuertoCom(int n);

// Open and configure "\\.\COMn": baud rate, parity (0 none), data bits, stop bits (0 one).
void AbrirPuerto(int n, std::uint32_t baudios, std::uint8_t paridad, std::uint8_t bits_datos,
                 std::uint8_t bits_parada, std::string& error);                        // FTP: inert
void BorrarBufferLectura(int n, std::string& error);
void BorrarBuffers(int n, std::string& error);                                     // FTP: inert
void BorrarErrorPuerto(int n, std::string& error);
void EstadoModem(int n, std::string& error);
void EscribirPuerto(int n, std::string_view texto, bool verificar_cts, std::string& error);  // FTP: inert
void LeerPuerto(int n, std::string& error);                                        // FTP: inert
void SenalPuerto(int n, std::uint32_t funcion, std::string& error);                  // FTP: inert
void CerrarPuerto(int n, std::string& error);                                      // FTP: inert
void CerrarPuerto(int n);

// Waits at most `ms` for input on port n without spinning; true when input is waiting. A closed
// port sleeps the whole time.
bool EsperarEntrada(int n, int ms);

// The write time-out of EscribirPuerto: max(100, length x 12000 / baud) milliseconds.
int TiempoEscritura(std::size_t longitud, std::uint32_t baudios);
